// The routine table: one entry per routine, ending with an entry without name.
#pragma once

#include "fortran_object.h"
#include "signature.h"

namespace ploxen_binding {

extern FortranDataDef f2py_routine_defs[];

// The module's documentation, written from the records when compiled.
extern const char* const module_doc;

}  // namespace ploxen_binding
