// A fresh folder for one test, removed with everything in it afterwards: the recording tests' own.
#pragma once

#include "library/tests/temp_dir.h"

namespace synctest {
using recordingtest::TempDir;
}  // namespace synctest
