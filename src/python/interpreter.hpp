#pragma once
#include <string>

namespace cadentia::python {

// The interpreter running this module as Python names it (`sys.executable`, a virtual
// environment's link kept), in the file-system encoding; empty when Python cannot tell (None,
// empty or not encodable). Needs the interpreter lock.
std::string interpreter_path();

}  // namespace cadentia::python
