#pragma once

namespace vantora {

struct ProgramOptions {
  bool headless = false;  // --headless: no window, status on standard output
  bool debug = false;     // --debug: collect the diagnostic log
};

}  // namespace vantora
