#pragma once
#include "scrawlix/session.h"
// 0 when the file can be opened for reading, 1 when it cannot.
int ACCESS(const Text& name);
