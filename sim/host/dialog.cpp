// The host's stand-in of the update dialog's controls (see sim/dialog.h).
#include "sim/dialog.h"

#include <map>
#include <mutex>

#include "ui/resource.h"

namespace sim {

namespace {

// find and EndDialog accept only DIALOG_HANDLE. A control's handle is CONTROL_HANDLE_BASE plus its
// id, which EnableWindow subtracts to get the id back.
constexpr std::uintptr_t DIALOG_HANDLE = 0xD1A10000u;
constexpr std::uintptr_t CONTROL_HANDLE_BASE = 0xC7100000u;

constexpr int COMBO_ID = IDC_CARD_LIST;
constexpr int PROGRESS_ID = IDC_PROGRESS;

struct TemplateControl {
    int id;
    const char* text;
};

// The controls of the update dialog that have an id, with their template texts.
constexpr TemplateControl TEMPLATE[] = {
    {IDC_CARD_LIST, ""},
    {IDC_HW_REVISION, "PCIe"},
    {IDC_FALLBACK_LABEL, "Fallback"},
    {IDC_CURRENT_VERSION, ""},
    {IDC_FALLBACK_VERSION, ""},
    {IDC_STATUS, ""},
    {IDC_NEW_VERSION, ""},
    {IDC_FLASH_ALL, "Flash All"},
    {IDC_UPDATE, "Update"},
    {IDC_DRIVERKIT, "DriverKit compatible"},
    {IDC_NOTE, "   "},
    {IDC_PROGRESS, "Progress1"},
    {IDC_QUIT, "Quit"},
};

// Guards every record below; each function that reads or changes them takes it, and find and
// reset_locked expect it already held.
std::mutex mutex;
// Keyed by control id; after a reset it holds exactly the ids of TEMPLATE, each with default state
// apart from its text.
std::map<int, ControlState> controls;
std::vector<DialogEvent> events;
std::vector<DialogBoxCall> box_calls;
std::vector<os::INITCOMMONCONTROLSEX> icc_calls;
std::vector<TimerCall> timers;
std::vector<os::INT_PTR> end_results;
// The thread that last reset the records; find counts calls from any other thread in
// foreign_calls.
std::thread::id dialog_thread;
int foreign_calls = 0;

// Answers the control for the dialog handle and id, or nullptr; counts a
// call from any thread but the dialog's. Called with the mutex held.
ControlState* find(os::HWND dialog, int id) {
    // Counted before the handle check, so a foreign call with a wrong handle still counts.
    if (std::this_thread::get_id() != dialog_thread) ++foreign_calls;
    if (reinterpret_cast<std::uintptr_t>(dialog) != DIALOG_HANDLE) return nullptr;
    auto it = controls.find(id);
    return it == controls.end() ? nullptr : &it->second;
}

void reset_locked() {
    controls.clear();
    // operator[] creates each control with ControlState's defaults (enabled, unchecked, no rows,
    // selection -1, position 0), then sets its template text.
    for (const auto& c : TEMPLATE) controls[c.id].text = c.text;
    events.clear();
    box_calls.clear();
    icc_calls.clear();
    timers.clear();
    end_results.clear();
    dialog_thread = std::this_thread::get_id();
    foreign_calls = 0;
}

// Its constructor fills controls during static initialisation, so the template is in place without
// a call to dialog_reset; dialog_thread is then the thread that ran that initialisation.
struct Init {
    Init() { reset_locked(); }
} init;

}  // namespace

os::HWND dialog_handle() { return reinterpret_cast<os::HWND>(DIALOG_HANDLE); }

void dialog_reset() {
    std::lock_guard<std::mutex> lock(mutex);
    reset_locked();
}

// Unlike find, it neither checks a handle nor counts the thread; an id that is not present answers
// a default ControlState.
ControlState control(int id) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = controls.find(id);
    return it == controls.end() ? ControlState{} : it->second;
}

std::vector<std::pair<int, ControlState>> all_controls() {
    std::lock_guard<std::mutex> lock(mutex);
    return {controls.begin(), controls.end()};
}

std::vector<DialogEvent> dialog_events() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
}

void clear_dialog_events() {
    std::lock_guard<std::mutex> lock(mutex);
    events.clear();
}

// Records no event, so dialog_events shows only what the tool itself did.
void toggle_check(int id) {
    std::lock_guard<std::mutex> lock(mutex);
    controls[id].checked = !controls[id].checked;
}

// No range check here, unlike CB_SETCURSEL: the row is stored as given.
void choose_row(int row) {
    std::lock_guard<std::mutex> lock(mutex);
    controls[COMBO_ID].selection = row;
}

std::vector<DialogBoxCall> dialog_box_calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return box_calls;
}

std::vector<os::INITCOMMONCONTROLSEX> common_controls_calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return icc_calls;
}

std::vector<TimerCall> timer_calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return timers;
}

std::vector<os::INT_PTR> end_dialog_results() {
    std::lock_guard<std::mutex> lock(mutex);
    return end_results;
}

int foreign_thread_calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return foreign_calls;
}

}  // namespace sim

namespace os {

using sim::DialogEvent;

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce) {
    std::lock_guard<std::mutex> lock(sim::mutex);
    // A null pointer is not recorded but still answers TRUE.
    if (picce) sim::icc_calls.push_back(*picce);
    return TRUE;
}

INT_PTR DialogBoxParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam) {
    {
        // Released before the dialog procedure runs, because the procedure's control calls take
        // the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(sim::mutex);
        sim::box_calls.push_back({hInstance, lpTemplateName, hWndParent, lpDialogFunc, dwInitParam});
    }
    // Only WM_INITDIALOG is sent; the answer below is the last EndDialog result recorded so far,
    // or 0 when there is none.
    if (lpDialogFunc) lpDialogFunc(sim::dialog_handle(), WM_INITDIALOG, 0, dwInitParam);
    std::lock_guard<std::mutex> lock(sim::mutex);
    return sim::end_results.empty() ? 0 : sim::end_results.back();
}

LRESULT SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam) {
    std::lock_guard<std::mutex> lock(sim::mutex);
    sim::ControlState* c = sim::find(hDlg, nIDDlgItem);
    // An unknown handle or id answers 0 and records no event.
    if (!c) return 0;
    switch (Msg) {
    case WM_SETTEXT: {
        const char* text = reinterpret_cast<const char*>(lParam);
        // Null text is stored as empty; the event carries the stored copy.
        c->text = text ? text : "";
        sim::events.push_back({DialogEvent::SET_TEXT, nIDDlgItem, c->text, 0});
        return TRUE;
    }
    case CB_ADDSTRING: {
        // Only the card list takes rows; the answer is the new row's index, e.g. 0 for the first
        // row after a reset.
        if (nIDDlgItem != sim::COMBO_ID || !lParam) return CB_ERR;
        c->rows.emplace_back(reinterpret_cast<const char*>(lParam));
        sim::events.push_back({DialogEvent::ADD_ROW, nIDDlgItem, c->rows.back(), 0});
        return static_cast<LRESULT>(c->rows.size() - 1);
    }
    case CB_SETCURSEL: {
        if (nIDDlgItem != sim::COMBO_ID) return CB_ERR;
        const auto row = static_cast<std::intptr_t>(wParam);
        // The event is recorded before the range check, so an out-of-range request, e.g. row 2
        // with two rows, still appears, clears the selection and answers CB_ERR.
        sim::events.push_back({DialogEvent::SET_SELECTION, nIDDlgItem, "", row});
        if (row < 0 || row >= static_cast<std::intptr_t>(c->rows.size())) {
            c->selection = -1;
            return CB_ERR;
        }
        c->selection = static_cast<int>(row);
        return row;
    }
    case CB_GETCURSEL:
        if (nIDDlgItem != sim::COMBO_ID) return CB_ERR;
        // Answers -1 when nothing is selected, which is ControlState's starting value and the
        // value of CB_ERR.
        return c->selection;
    case PBM_SETPOS: {
        if (nIDDlgItem != sim::PROGRESS_ID) return 0;
        const std::intptr_t previous = c->position;
        // The answer is the previous position, e.g. 0 for the first set after a reset.
        c->position = static_cast<std::intptr_t>(wParam);
        sim::events.push_back({DialogEvent::SET_POSITION, nIDDlgItem, "", c->position});
        return previous;
    }
    default:
        return 0;
    }
}

BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck) {
    std::lock_guard<std::mutex> lock(sim::mutex);
    sim::ControlState* c = sim::find(hDlg, nIDButton);
    if (!c) return FALSE;
    // Any value other than BST_CHECKED clears the check; the event keeps the raw value.
    c->checked = uCheck == BST_CHECKED;
    sim::events.push_back({DialogEvent::CHECK, nIDButton, "", static_cast<std::intptr_t>(uCheck)});
    return TRUE;
}

UINT IsDlgButtonChecked(HWND hDlg, int nIDButton) {
    std::lock_guard<std::mutex> lock(sim::mutex);
    sim::ControlState* c = sim::find(hDlg, nIDButton);
    return c && c->checked ? BST_CHECKED : BST_UNCHECKED;
}

HWND GetDlgItem(HWND hDlg, int nIDDlgItem) {
    std::lock_guard<std::mutex> lock(sim::mutex);
    if (!sim::find(hDlg, nIDDlgItem)) return nullptr;
    // Example: IDC_UPDATE, 1016, gives 0xC71003F8.
    return reinterpret_cast<HWND>(sim::CONTROL_HANDLE_BASE + static_cast<std::uintptr_t>(nIDDlgItem));
}

BOOL EnableWindow(HWND hWnd, BOOL bEnable) {
    std::lock_guard<std::mutex> lock(sim::mutex);
    // A null handle is turned down before find; any other handle is reduced to an id by
    // subtracting the base.
    const auto id = static_cast<int>(reinterpret_cast<std::uintptr_t>(hWnd) - sim::CONTROL_HANDLE_BASE);
    sim::ControlState* c = hWnd ? sim::find(sim::dialog_handle(), id) : nullptr;
    if (!c) return FALSE;
    const bool was_disabled = !c->enabled;
    c->enabled = bEnable != FALSE;
    sim::events.push_back({bEnable ? DialogEvent::ENABLE : DialogEvent::DISABLE, id, "", 0});
    // As with the Windows call, the answer tells whether the control was disabled before, not
    // whether the call worked.
    return was_disabled ? TRUE : FALSE;
}

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
    std::lock_guard<std::mutex> lock(sim::mutex);
    sim::timers.push_back({hWnd, nIDEvent, uElapse, lpTimerFunc});
    // Only records the call; nothing here ever fires the timer.
    sim::events.push_back({DialogEvent::SET_TIMER, static_cast<int>(nIDEvent), "", static_cast<std::intptr_t>(uElapse)});
    return nIDEvent;
}

BOOL EndDialog(HWND hDlg, INT_PTR nResult) {
    std::lock_guard<std::mutex> lock(sim::mutex);
    // Any other handle is turned down with nothing recorded; the result kept here becomes
    // DialogBoxParamA's answer.
    if (reinterpret_cast<std::uintptr_t>(hDlg) != sim::DIALOG_HANDLE) return FALSE;
    sim::end_results.push_back(nResult);
    sim::events.push_back({DialogEvent::END_DIALOG, 0, "", nResult});
    return TRUE;
}

}  // namespace os
