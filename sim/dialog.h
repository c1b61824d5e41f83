// The host's stand-in of the update dialog's window and controls.
//
// Emulated: the seventeen controls of dialog 1001 with their ids and
// template texts; WM_SETTEXT on any control; the drop-down list's rows,
// selection and CB_ADDSTRING / CB_SETCURSEL / CB_GETCURSEL answers; check
// boxes; the progress bar's position (recorded as sent, not clamped, so that
// tests see what the tool sends); enabled state; SetTimer, EndDialog,
// DialogBoxParamA and InitCommonControlsEx, recorded.
// Not emulated: drawing, focus, the modal loop (DialogBoxParamA sends
// WM_INITDIALOG and returns at once), messages the tool does not send, and
// the clicks themselves: a test toggles a check box or picks a row and then
// sends the WM_COMMAND that the dialog manager would.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "platform/os.h"

namespace sim {

// The window handle the stand-in gives the dialog.
os::HWND dialog_handle();

struct ControlState {
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::vector<std::string> rows;  // combo box only
    int selection = -1;             // combo box only; -1: none
    std::intptr_t position = 0;     // progress bar only
    bool operator==(const ControlState&) const = default;
};

// One change that the tool made to a control, in order.
struct DialogEvent {
    enum Kind { SET_TEXT, SET_POSITION, ADD_ROW, SET_SELECTION, CHECK, ENABLE, DISABLE, END_DIALOG, SET_TIMER };
    Kind kind;
    int id;
    std::string text;
    std::intptr_t value;
};

struct DialogBoxCall {
    os::HINSTANCE instance;
    os::LPCSTR template_name;
    os::HWND owner;
    os::DLGPROC proc;
    os::LPARAM parameter;
};

struct TimerCall {
    os::HWND window;
    os::UINT_PTR id;
    os::UINT period;
    os::TIMERPROC routine;
};

// Puts every control back to its template state and forgets all records.
// The calling thread becomes the dialog's thread.
void dialog_reset();

ControlState control(int id);
// Every control with an id, for before-and-after comparisons.
std::vector<std::pair<int, ControlState>> all_controls();

std::vector<DialogEvent> dialog_events();
void clear_dialog_events();

// What a user's click does to the control itself before the command arrives.
void toggle_check(int id);
void choose_row(int row);

std::vector<DialogBoxCall> dialog_box_calls();
std::vector<os::INITCOMMONCONTROLSEX> common_controls_calls();
std::vector<TimerCall> timer_calls();
std::vector<os::INT_PTR> end_dialog_results();
// Control calls that came from a thread other than the dialog's.
int foreign_thread_calls();

}  // namespace sim
