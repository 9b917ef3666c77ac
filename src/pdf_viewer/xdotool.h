#pragma once
// The find-in-page of a browser on an X11 desktop, driven by `xdotool`:
// raise the window whose title holds the PDF's file name, then press
// Ctrl+F, select the old text, delete it, type the search text and press
// Return. The clipboard is never touched, and one search runs at a time so
// the keystrokes of two searches cannot interleave.

#include <string>
#include <string_view>

#include "pdf_viewer/automation.h"

namespace pdf_viewer::xdotool {

// The file name with every POSIX extended regular expression character
// escaped, so that the window search matches it literally.
std::string window_title_pattern(std::string_view file_name);

// True when the window was raised and every keystroke step exited 0. No key
// is pressed when no window shows the PDF, so nothing is typed into another
// program.
bool perform_in_viewer_search(const automation::SearchRequest& request, const automation::Automation& a);

}  // namespace pdf_viewer::xdotool
