// The sysop status line on rows 24 and 25, black on light grey.
#pragma once

#include "kit/session.h"

constexpr int ViewUserInfo = 0;
constexpr int ViewKeysHelp = 2;
constexpr int ViewCaller = 4;
void STATUS(int view);
