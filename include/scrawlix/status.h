// The sysop status line on rows 24 and 25, black on light grey.
#pragma once

#include "scrawlix/session.h"

constexpr int ViewUserInfo = 0;
constexpr int ViewKeysHelp = 2;
constexpr int ViewCaller = 4;
void STATUS(int view);

namespace kit {
// A console came or went since the keys view was drawn, so what it says of F5 may no longer
// hold: the view is drawn again. Called at every key poll; nothing while another view is shown.
void status_follow_console();
void status_reset();
} // namespace kit
