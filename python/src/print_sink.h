// Routes the language's printed text (`Qel.Print`) through Python's sys.stdout, so that it
// keeps its order with the program's own output and follows any redirection of it.
#pragma once

namespace zelk::py {

/// Installs the sink; called once from module initialisation. Never fails.
void install_print_sink();

}  // namespace zelk::py
