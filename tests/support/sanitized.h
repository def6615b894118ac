// Tests that starve a process of descriptors or address space skip under the sanitizers, whose
// runtime needs both for itself (UBSan's type checks fail there on their own).
#pragma once

#include <gtest/gtest.h>

#ifdef SCRAWLIX_SANITIZED
#define SKIP_WHERE_SANITIZED()                                                                     \
    GTEST_SKIP() << "the sanitizers' runtime needs the descriptors and memory this takes away"
#else
#define SKIP_WHERE_SANITIZED() static_cast<void>(0)
#endif
