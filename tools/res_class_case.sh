#!/bin/sh
# Puts the progress bar's class name in a compiled resource file RES back into
# the letter case in which the common controls register it. windres writes
# every class name of a dialog template in capitals; Windows would match them
# either way, but the template is to carry the name as the class has it.
# Fails when the name is not in the file.
#
# Usage: res_class_case.sh RES
set -eu
exec perl -0777 -pi -e '
    my $upper = join("", map { "$_\0" } split(//, "MSCTLS_PROGRESS32"));
    my $lower = lc $upper;
    s/\Q$upper\E/$lower/g or die "res_class_case.sh: no progress-bar class name in $ARGV\n";
' "${1:?usage: res_class_case.sh RES}"
