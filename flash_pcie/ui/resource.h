// The ids of the update dialog's template and controls and its caption, shared by the
// resource script, the dialog code and whatever reads the dialog from
// outside. Plain macros, so that the resource compiler reads them too.
#pragma once

#define IDD_UPDATE_DIALOG 1001
#define DIALOG_CAPTION "TARVe Flash Update Tool"

#define IDC_CURRENT_VERSION 1003
#define IDC_STATUS 1005
#define IDC_PROGRESS 1006
#define IDC_NOTE 1007
#define IDC_CARD_LIST 1015
#define IDC_UPDATE 1016
#define IDC_QUIT 1017
#define IDC_FALLBACK_LABEL 1020
#define IDC_FALLBACK_VERSION 1024
#define IDC_NEW_VERSION 1026
#define IDC_FLASH_ALL 1030
#define IDC_DRIVERKIT 1031
#define IDC_HW_REVISION 1032
