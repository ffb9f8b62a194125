// The twelve routines: each signature stated once, as data, with the thunk
// that hands the converted arguments to its compute routine in the compute
// routine's own parameter order.  The order of conversion decides which
// failure a caller sees first, so it is part of each routine's contract.
#include "routines.h"

#include "../compute/ploxen.h"

namespace ploxen_binding {

namespace {

const Elem d = Elem::d;
const Elem i = Elem::i;

Signature make(const char* name, std::vector<Arg> args, std::vector<const char*> results,
               std::vector<const char*> order, std::vector<const char*> params, ThunkInfo thunk) {
    Signature s;
    s.name = name;
    s.args = std::move(args);
    s.results = std::move(results);
    s.order = std::move(order);
    s.params = std::move(params);
    s.thunk = thunk;
    return s;
}

// The work of a call: one pass over the atoms that `n` counts, or the pairs
// of the sets that `a` and `b` count.
Signature single_pass(Signature s, const char* n) {
    s.work.of[0] = n;
    s.work.of[1] = nullptr;
    return s;
}
Signature pairs(Signature s, const char* a, const char* b) {
    s.work.of[0] = a;
    s.work.of[1] = b;
    return s;
}

// Comparison and raster picking are one plain loop each, with no fast
// kernel and no threads: the settings would change nothing.
Signature without_settings(Signature s) {
    s.reads_settings = false;
    return s;
}

// ---- coordinate comparison ------------------------------------------------

Signature chisq_cc_signature = without_settings(
    single_pass(make("chisq_cc",
                     {array_in("cc0", d, {"natm", "3"}), array_in("cc1", d, {"natm", "3"}),
                      dimension("natm", "shape(cc0,0)"), scalar_out("chisq", d)},
                     {"chisq"}, {"cc0", "natm", "cc1"}, {"cc0", "cc1", "chisq", "natm"},
                     thunk_for<decltype(ploxen::chisq_cc)>()),
                "natm"));

Signature dist_cc_signature = without_settings(single_pass(
    make("dist_cc",
         {array_in("cc0", d, {"natm", "3"}), array_in("cc1", d, {"natm", "3"}), float_arg("rmin"),
          float_arg("rmax"), dimension("natm", "shape(cc0,0)"), scalar_out("na", i),
          hidden_out("iatm", i, {"natm"}), hidden_out("r", d, {"natm"})},
         {"na", "iatm", "r"}, {"rmin", "rmax", "cc0", "natm", "iatm", "cc1", "r"},
         {"cc0", "cc1", "rmin", "rmax", "na", "iatm", "r", "natm"},
         thunk_for<decltype(ploxen::dist_cc)>()),
    "natm"));

// ---- contact search ---------------------------------------------------------

Signature find_contact_atoms_signature = [] {
    Signature s =
        make("find_contact_atoms",
             {array_in("cc1", d, {"natm1", "ndim"}), array_in("cc2", d, {"natm2", "ndim"}),
              float_arg("rmin"), float_arg("rmax"), dimension("ndim", "shape(cc1,1)"),
              dimension("natm1", "shape(cc1,0)"), dimension("natm2", "shape(cc2,0)"),
              scalar_out("natm", i), hidden_out("iatm", i, {"natm2"})},
             {"natm", "iatm"}, {"rmin", "rmax", "cc1", "ndim", "natm1", "cc2", "natm2", "iatm"},
             {"cc1", "cc2", "rmin", "rmax", "natm", "iatm", "ndim", "natm1", "natm2"},
             thunk_for<decltype(ploxen::find_contact_atoms)>());
    s.three_columns = {"cc1", "cc2"};
    s = pairs(std::move(s), "natm1", "natm2");
    return s;
}();

Signature find_contact_atoms0_signature = [] {
    Signature s = make(
        "find_contact_atoms0",
        {array_in("cc1", d, {"natm1", "ndim"}), array_in("cc2", d, {"natm2", "ndim"}),
         float_arg("rmin"), float_arg("rmax"), int_arg("iopt"), dimension("ndim", "shape(cc1,1)"),
         dimension("natm1", "shape(cc1,0)"), dimension("natm2", "shape(cc2,0)"),
         scalar_out("npair", i), hidden_out("iatm", i, {"natm1*natm2"}),
         hidden_out("jatm", i, {"natm1*natm2"}), hidden_out("rij", d, {"natm1*natm2"})},
        {"npair", "iatm", "jatm", "rij"},
        {"rmin", "rmax", "cc1", "iopt", "ndim", "natm1", "cc2", "natm2", "iatm", "jatm", "rij"},
        {"cc1", "cc2", "rmin", "rmax", "iopt", "npair", "iatm", "jatm", "rij", "ndim", "natm1",
         "natm2"},
        thunk_for<decltype(ploxen::find_contact_atoms0)>());
    s.three_columns = {"cc1", "cc2"};
    s = pairs(std::move(s), "natm1", "natm2");
    return s;
}();

Signature find_contact_atoms1_signature = [] {
    Signature s = make(
        "find_contact_atoms1",
        {array_in("cc", d, {"natm", "ndim"}), array_in("rad", d, {"natm"}), float_arg("margin"),
         dimension("ndim", "shape(cc,1)"), dimension("natm", "shape(cc,0)"), scalar_out("n", i),
         hidden_out("iatm", i, {"10 * natm"}), hidden_out("jatm", i, {"10 * natm"})},
        {"n", "iatm", "jatm"}, {"cc", "margin", "ndim", "natm", "rad", "iatm", "jatm"},
        {"cc", "rad", "margin", "n", "iatm", "jatm", "ndim", "natm"},
        thunk_for<decltype(ploxen::find_contact_atoms1)>());
    s.three_columns = {"cc"};
    s = pairs(std::move(s), "natm", "natm");
    return s;
}();

Signature find_contact_atoms2_signature = [] {
    Signature s =
        make("find_contact_atoms2",
             {array_in("cc", d, {"natm", "ndim"}), float_arg("rmin"), float_arg("rmax"),
              int_arg("iopt"), dimension("natm", "shape(cc,0)"), dimension("ndim", "shape(cc,1)"),
              scalar_out("npair", i), hidden_out("iatm", i, {"10 * natm"}),
              hidden_out("jatm", i, {"10 * natm"}), hidden_out("rij", d, {"10 * natm"})},
             {"npair", "iatm", "jatm", "rij"},
             {"rmin", "cc", "rmax", "iopt", "ndim", "natm", "rij", "iatm", "jatm"},
             {"cc", "rmin", "rmax", "iopt", "npair", "iatm", "jatm", "rij", "natm", "ndim"},
             thunk_for<decltype(ploxen::find_contact_atoms2)>());
    s.three_columns = {"cc"};
    s = pairs(std::move(s), "natm", "natm");
    return s;
}();

Signature find_contact_atoms3_signature = [] {
    Signature s = make(
        "find_contact_atoms3",
        {float_arg("x"), float_arg("y"), float_arg("z"), array_in("cc", d, {"natm", "ndim"}),
         float_arg("rmin"), float_arg("rmax"), int_arg("iopt"), dimension("natm", "shape(cc,0)"),
         dimension("ndim", "shape(cc,1)"), scalar_out("npnt", i), hidden_out("iatm", i, {"natm"}),
         hidden_out("rij", d, {"natm"})},
        {"npnt", "iatm", "rij"},
        {"rmin", "cc", "rmax", "x", "y", "iopt", "z", "ndim", "natm", "iatm", "rij"},
        {"x", "y", "z", "cc", "rmin", "rmax", "iopt", "npnt", "iatm", "rij", "natm", "ndim"},
        thunk_for<decltype(ploxen::find_contact_atoms3)>());
    s.three_columns = {"cc"};
    s = single_pass(std::move(s), "natm");
    return s;
}();

// ---- raster picking ---------------------------------------------------------

Signature get_atom_at_raspos_signature = without_settings(
    single_pass(make("get_atom_at_raspos",
                     {float_arg("x"), float_arg("y"), array_in("atmseq", i, {"nsiz"}),
                      array_in("rasterx", d, {"nsiz"}), array_in("rastery", d, {"nsiz"}),
                      dimension("nsiz", "len(atmseq)"), scalar_out("iatm", i)},
                     {"iatm"}, {"y", "atmseq", "x", "nsiz", "rasterx", "rastery"},
                     {"x", "y", "atmseq", "rasterx", "rastery", "iatm", "nsiz"},
                     thunk_for<decltype(ploxen::get_atom_at_raspos)>()),
                "nsiz"));

// ---- energy models ----------------------------------------------------------

std::vector<Arg> flatten_args(bool grad) {
    std::vector<Arg> a = {array_in("cc", d, {"natm", "ndim"}),
                          array_in("ibnd", i, {"nbnd"}),
                          array_in("jbnd", i, {"nbnd"}),
                          array_in("rbnd", d, {"nbnd"}),
                          array_in("ifix", i, {"nfix"}),
                          array_in("ccfix", d, {"nfix", "ndim"}),
                          float_arg("fb"),
                          float_arg("fnb1"),
                          float_arg("fnb2"),
                          float_arg("fz"),
                          float_arg("fix"),
                          dimension("natm", "shape(cc,0)"),
                          dimension("ndim", "shape(cc,1)"),
                          dimension("nbnd", "len(ibnd)"),
                          dimension("nfix", "len(ifix)"),
                          scalar_out("e", d)};
    if (grad) a.push_back(hidden_out("de", d, {"natm", "ndim"}));
    return a;
}

// Atom numbers index rows of cc: flattening numbers them from 1, and its
// restraint list ends at the first entry that is 0 or negative.
void flatten_checks(Signature& s) {
    s.three_columns = {"cc"};
    s.work.of[0] = s.work.of[1] = "natm";
    s.atom_base = 1;
    s.atom_lists = {{"ibnd", "nbnd", AtomListEnd::none},
                    {"jbnd", "nbnd", AtomListEnd::none},
                    {"ifix", "nfix", AtomListEnd::first_nonpos}};
}

Signature flatten_func_signature = [] {
    Signature s = make("flatten_func", flatten_args(false), {"e"},
                       {"ifix", "cc", "fz", "ibnd", "fb", "fnb2", "fnb1", "fix", "ndim", "nbnd",
                        "natm", "nfix", "ccfix", "rbnd", "jbnd"},
                       {"cc", "ibnd", "jbnd", "rbnd", "ifix", "ccfix", "fb", "fnb1", "fnb2", "fz",
                        "fix", "e", "natm", "ndim", "nbnd", "nfix"},
                       thunk_for<decltype(ploxen::flatten_func)>());
    flatten_checks(s);
    return s;
}();

Signature flatten_func_grad_signature = [] {
    Signature s = make("flatten_func_grad", flatten_args(true), {"e", "de"},
                       {"ifix", "cc", "fz", "ibnd", "fb", "fnb2", "fnb1", "fix", "ndim", "nbnd",
                        "natm", "nfix", "ccfix", "rbnd", "de", "jbnd"},
                       {"cc", "ibnd", "jbnd", "rbnd", "ifix", "ccfix", "fb", "fnb1", "fnb2", "fz",
                        "fix", "e", "de", "natm", "ndim", "nbnd", "nfix"},
                       thunk_for<decltype(ploxen::flatten_func_grad)>());
    flatten_checks(s);
    return s;
}();

std::vector<Arg> hb_args(bool grad) {
    std::vector<Arg> a = {array_in("cc", d, {"natm", "ndim"}),
                          array_in("q", d, {"natm"}),
                          array_in("ibnd", i, {"nbnd"}),
                          array_in("jbnd", i, {"nbnd"}),
                          array_in("rbnd", d, {"nbnd"}),
                          array_in("ifix", i, {"nfix"}),
                          array_in("ccfix", d, {"nfix", "ndim"}),
                          float_arg("fb"),
                          float_arg("fx"),
                          dimension("natm", "shape(cc,0)"),
                          dimension("ndim", "shape(cc,1)"),
                          dimension("nfix", "len(ifix)"),
                          dimension("nbnd", "len(ibnd)"),
                          scalar_out("e", d)};
    if (grad) a.push_back(hidden_out("de", d, {"natm", "ndim"}));
    return a;
}

// hb numbers atoms from 0; a negative restraint entry names no atom.
void hb_checks(Signature& s) {
    s.three_columns = {"cc"};
    s.work.of[0] = s.work.of[1] = "natm";
    s.atom_base = 0;
    s.atom_lists = {{"ibnd", "nbnd", AtomListEnd::none},
                    {"jbnd", "nbnd", AtomListEnd::none},
                    {"ifix", "nfix", AtomListEnd::skip_negative}};
}

Signature hb_func_signature = [] {
    Signature s = make("hb_func", hb_args(false), {"e"},
                       {"ifix", "cc", "ibnd", "fx", "fb", "ndim", "nbnd", "rbnd", "jbnd", "natm",
                        "nfix", "ccfix", "q"},
                       {"cc", "q", "ibnd", "jbnd", "rbnd", "ifix", "ccfix", "fb", "fx", "e", "natm",
                        "ndim", "nfix", "nbnd"},
                       thunk_for<decltype(ploxen::hb_func)>());
    hb_checks(s);
    return s;
}();

Signature hb_func_grad_signature = [] {
    Signature s = make("hb_func_grad", hb_args(true), {"e", "de"},
                       {"ifix", "cc", "ibnd", "fx", "fb", "ndim", "nbnd", "rbnd", "jbnd", "natm",
                        "nfix", "ccfix", "de", "q"},
                       {"cc", "q", "ibnd", "jbnd", "rbnd", "ifix", "ccfix", "fb", "fx", "e", "de",
                        "natm", "ndim", "nfix", "nbnd"},
                       thunk_for<decltype(ploxen::hb_func_grad)>());
    hb_checks(s);
    return s;
}();

}  // namespace

// One wrapper per routine, named f2py_rout_ploxen_<routine> as the interface
// has always named them (tools that look up the symbols find them).
#define PLOXEN_WRAPPER(name)                                                            \
    static PyObject* f2py_rout_ploxen_##name(PyObject*, PyObject* args, PyObject* kwds, \
                                             void* compute) {                           \
        return run_call(name##_signature, args, kwds, compute);                         \
    }
PLOXEN_WRAPPER(find_contact_atoms)
PLOXEN_WRAPPER(find_contact_atoms0)
PLOXEN_WRAPPER(find_contact_atoms1)
PLOXEN_WRAPPER(find_contact_atoms2)
PLOXEN_WRAPPER(find_contact_atoms3)
PLOXEN_WRAPPER(chisq_cc)
PLOXEN_WRAPPER(dist_cc)
PLOXEN_WRAPPER(get_atom_at_raspos)
PLOXEN_WRAPPER(flatten_func)
PLOXEN_WRAPPER(flatten_func_grad)
PLOXEN_WRAPPER(hb_func)
PLOXEN_WRAPPER(hb_func_grad)
#undef PLOXEN_WRAPPER

#define PLOXEN_ENTRY(name)                                                            \
    {                                                                                 \
#name, -1, reinterpret_cast < void*>(&ploxen::name), f2py_rout_ploxen_##name, \
            &name##_signature                                                         \
    }
FortranDataDef f2py_routine_defs[] = {
    PLOXEN_ENTRY(find_contact_atoms),
    PLOXEN_ENTRY(find_contact_atoms0),
    PLOXEN_ENTRY(find_contact_atoms1),
    PLOXEN_ENTRY(find_contact_atoms2),
    PLOXEN_ENTRY(find_contact_atoms3),
    PLOXEN_ENTRY(chisq_cc),
    PLOXEN_ENTRY(dist_cc),
    PLOXEN_ENTRY(get_atom_at_raspos),
    PLOXEN_ENTRY(flatten_func),
    PLOXEN_ENTRY(flatten_func_grad),
    PLOXEN_ENTRY(hb_func),
    PLOXEN_ENTRY(hb_func_grad),
    {nullptr, 0, nullptr, nullptr, nullptr},
};
#undef PLOXEN_ENTRY

}  // namespace ploxen_binding
