#pragma once
#include "scrawlix/session.h"
// Shows a text file to both sides, paged.
void SHOWFILE(const Text& name);
