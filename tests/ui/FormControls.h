#pragma once
// The main window's controls, for the tests (the window keeps its form to itself).

#include "MainUnit.h"

namespace varnok::test {

inline Ui::TForm1& Controls(TForm1& form) { return TForm1TestAccess::Controls(form); }

}  // namespace varnok::test
