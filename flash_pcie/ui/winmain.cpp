// The entry point: start-up check, then the one modal dialog.
#include "card/card.h"
#include "ui/dlg.h"

extern "C" int OS_WINAPI WinMain(os::HINSTANCE instance, os::HINSTANCE, os::LPSTR, int) {
    os::INITCOMMONCONTROLSEX icc{};
    icc.dwSize = sizeof icc;
    icc.dwICC = os::ICC_PROGRESS_CLASS;
    os::InitCommonControlsEx(&icc);

    // Only 1 to 6 cards, with card 0 answering, bring up the dialog.
    if (card_probe(0) == 1 && static_cast<std::uint32_t>(card_count - 1) <= 5) {
        os::DialogBoxParamA(instance, os::MAKEINTRESOURCEA(IDD_UPDATE_DIALOG), nullptr, dlg_proc, 0);
    }
    return 0;
}
