// Process entry. The launch either hands itself to the running instance and
// ends with 0, or takes the instance lock, builds the application definition
// and loads the window module, which runs the program. A later launch thus
// never builds the definition, loads GTK, WebKit or the subsystems'
// libraries, nor needs a display.
#include "config/app_context.hpp"
#include "executable_main.hpp"

int main() { return kelnir::executable_main(kelnir::config::create_app_context); }
