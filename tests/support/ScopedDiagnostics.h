#pragma once
// A clean diagnostics sink for one test, on a clock the test moves by hand: the per-second
// budgets of other tests (and of the wall clock) cannot decide what this one sees.

#include "diagnostics/Diagnostics.h"

namespace vantora::test {

class ScopedDiagnostics {
 public:
  ScopedDiagnostics() {
    Diagnostics::reset();
    Diagnostics::setClock([this] { return seconds; });
  }
  ~ScopedDiagnostics() {
    Diagnostics::setClock({});
    Diagnostics::reset();
  }
  ScopedDiagnostics(const ScopedDiagnostics&) = delete;
  ScopedDiagnostics& operator=(const ScopedDiagnostics&) = delete;

  double seconds = 100.0;
};

}  // namespace vantora::test
