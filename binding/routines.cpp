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

template <class F>
F* fn(void* compute) {
    return reinterpret_cast<F*>(compute);
}

Signature make(const char* name, std::vector<Arg> args, std::vector<const char*> results,
               std::vector<const char*> order, Thunk thunk) {
    Signature s;
    s.name = name;
    s.args = std::move(args);
    s.results = std::move(results);
    s.order = std::move(order);
    s.thunk = thunk;
    return s;
}

// ---- coordinate comparison ------------------------------------------------

Signature chisq_cc_signature =
    make("chisq_cc",
         {array_in("cc0", d, {"natm", "3"}), array_in("cc1", d, {"natm", "3"}),
          dimension("natm", "shape(cc0,0)"), scalar_out("chisq", d)},
         {"chisq"}, {"cc0", "natm", "cc1"}, [](void* f, Call& c, const ploxen::Context& x) {
             fn<decltype(ploxen::chisq_cc)>(f)(c.in_d("cc0"), c.in_d("cc1"), c.rd("chisq"),
                                               c.n("natm"), x);
         });

Signature dist_cc_signature = make(
    "dist_cc",
    {array_in("cc0", d, {"natm", "3"}), array_in("cc1", d, {"natm", "3"}), float_arg("rmin"),
     float_arg("rmax"), dimension("natm", "shape(cc0,0)"), scalar_out("na", i),
     hidden_out("iatm", i, {"natm"}), hidden_out("r", d, {"natm"})},
    {"na", "iatm", "r"}, {"rmin", "rmax", "cc0", "natm", "iatm", "cc1", "r"},
    [](void* f, Call& c, const ploxen::Context& x) {
        fn<decltype(ploxen::dist_cc)>(f)(c.in_d("cc0"), c.in_d("cc1"), c.f("rmin"), c.f("rmax"),
                                         c.ri("na"), c.out_i("iatm"), c.out_d("r"), c.n("natm"), x);
    });

// ---- contact search ---------------------------------------------------------

Signature find_contact_atoms_signature = [] {
    Signature s =
        make("find_contact_atoms",
             {array_in("cc1", d, {"natm1", "ndim"}), array_in("cc2", d, {"natm2", "ndim"}),
              float_arg("rmin"), float_arg("rmax"), dimension("ndim", "shape(cc1,1)"),
              dimension("natm1", "shape(cc1,0)"), dimension("natm2", "shape(cc2,0)"),
              scalar_out("natm", i), hidden_out("iatm", i, {"natm2"})},
             {"natm", "iatm"}, {"rmin", "rmax", "cc1", "ndim", "natm1", "cc2", "natm2", "iatm"},
             [](void* f, Call& c, const ploxen::Context& x) {
                 fn<decltype(ploxen::find_contact_atoms)>(f)(
                     c.in_d("cc1"), c.in_d("cc2"), c.f("rmin"), c.f("rmax"), c.ri("natm"),
                     c.out_i("iatm"), c.n("ndim"), c.n("natm1"), c.n("natm2"), x);
             });
    s.three_columns = {"cc1", "cc2"};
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
        [](void* f, Call& c, const ploxen::Context& x) {
            fn<decltype(ploxen::find_contact_atoms0)>(f)(
                c.in_d("cc1"), c.in_d("cc2"), c.f("rmin"), c.f("rmax"), c.n("iopt"), c.ri("npair"),
                c.out_i("iatm"), c.out_i("jatm"), c.out_d("rij"), c.n("ndim"), c.n("natm1"),
                c.n("natm2"), x);
        });
    s.three_columns = {"cc1", "cc2"};
    return s;
}();

Signature find_contact_atoms1_signature = [] {
    Signature s = make(
        "find_contact_atoms1",
        {array_in("cc", d, {"natm", "ndim"}), array_in("rad", d, {"natm"}), float_arg("margin"),
         dimension("ndim", "shape(cc,1)"), dimension("natm", "shape(cc,0)"), scalar_out("n", i),
         hidden_out("iatm", i, {"10 * natm"}), hidden_out("jatm", i, {"10 * natm"})},
        {"n", "iatm", "jatm"}, {"cc", "margin", "ndim", "natm", "rad", "iatm", "jatm"},
        [](void* f, Call& c, const ploxen::Context& x) {
            fn<decltype(ploxen::find_contact_atoms1)>(f)(
                c.in_d("cc"), c.in_d("rad"), c.f("margin"), c.ri("n"), c.out_i("iatm"),
                c.out_i("jatm"), c.n("ndim"), c.n("natm"), x);
        });
    s.three_columns = {"cc"};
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
             [](void* f, Call& c, const ploxen::Context& x) {
                 fn<decltype(ploxen::find_contact_atoms2)>(f)(
                     c.in_d("cc"), c.f("rmin"), c.f("rmax"), c.n("iopt"), c.ri("npair"),
                     c.out_i("iatm"), c.out_i("jatm"), c.out_d("rij"), c.n("natm"), c.n("ndim"), x);
             });
    s.three_columns = {"cc"};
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
        [](void* f, Call& c, const ploxen::Context& x) {
            fn<decltype(ploxen::find_contact_atoms3)>(f)(
                c.f("x"), c.f("y"), c.f("z"), c.in_d("cc"), c.f("rmin"), c.f("rmax"), c.n("iopt"),
                c.ri("npnt"), c.out_i("iatm"), c.out_d("rij"), c.n("natm"), c.n("ndim"), x);
        });
    s.three_columns = {"cc"};
    return s;
}();

// ---- raster picking ---------------------------------------------------------

Signature get_atom_at_raspos_signature =
    make("get_atom_at_raspos",
         {float_arg("x"), float_arg("y"), array_in("atmseq", i, {"nsiz"}),
          array_in("rasterx", d, {"nsiz"}), array_in("rastery", d, {"nsiz"}),
          dimension("nsiz", "len(atmseq)"), scalar_out("iatm", i)},
         {"iatm"}, {"y", "atmseq", "x", "nsiz", "rasterx", "rastery"},
         [](void* f, Call& c, const ploxen::Context& x) {
             fn<decltype(ploxen::get_atom_at_raspos)>(f)(c.f("x"), c.f("y"), c.in_i("atmseq"),
                                                         c.in_d("rasterx"), c.in_d("rastery"),
                                                         c.ri("iatm"), c.n("nsiz"), x);
         });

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
    s.atom_base = 1;
    s.atom_lists = {{"ibnd", "nbnd", AtomListEnd::none},
                    {"jbnd", "nbnd", AtomListEnd::none},
                    {"ifix", "nfix", AtomListEnd::first_nonpos}};
}

Signature flatten_func_signature = [] {
    Signature s =
        make("flatten_func", flatten_args(false), {"e"},
             {"ifix", "cc", "fz", "ibnd", "fb", "fnb2", "fnb1", "fix", "ndim", "nbnd", "natm",
              "nfix", "ccfix", "rbnd", "jbnd"},
             [](void* f, Call& c, const ploxen::Context& x) {
                 fn<decltype(ploxen::flatten_func)>(f)(
                     c.in_d("cc"), c.in_i("ibnd"), c.in_i("jbnd"), c.in_d("rbnd"), c.in_i("ifix"),
                     c.in_d("ccfix"), c.f("fb"), c.f("fnb1"), c.f("fnb2"), c.f("fz"), c.f("fix"),
                     c.rd("e"), c.n("natm"), c.n("ndim"), c.n("nbnd"), c.n("nfix"), x);
             });
    flatten_checks(s);
    return s;
}();

Signature flatten_func_grad_signature = [] {
    Signature s = make("flatten_func_grad", flatten_args(true), {"e", "de"},
                       {"ifix", "cc", "fz", "ibnd", "fb", "fnb2", "fnb1", "fix", "ndim", "nbnd",
                        "natm", "nfix", "ccfix", "rbnd", "de", "jbnd"},
                       [](void* f, Call& c, const ploxen::Context& x) {
                           fn<decltype(ploxen::flatten_func_grad)>(f)(
                               c.in_d("cc"), c.in_i("ibnd"), c.in_i("jbnd"), c.in_d("rbnd"),
                               c.in_i("ifix"), c.in_d("ccfix"), c.f("fb"), c.f("fnb1"), c.f("fnb2"),
                               c.f("fz"), c.f("fix"), c.rd("e"), c.out_d("de"), c.n("natm"),
                               c.n("ndim"), c.n("nbnd"), c.n("nfix"), x);
                       });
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
    s.atom_base = 0;
    s.atom_lists = {{"ibnd", "nbnd", AtomListEnd::none},
                    {"jbnd", "nbnd", AtomListEnd::none},
                    {"ifix", "nfix", AtomListEnd::skip_negative}};
}

Signature hb_func_signature = [] {
    Signature s =
        make("hb_func", hb_args(false), {"e"},
             {"ifix", "cc", "ibnd", "fx", "fb", "ndim", "nbnd", "rbnd", "jbnd", "natm", "nfix",
              "ccfix", "q"},
             [](void* f, Call& c, const ploxen::Context& x) {
                 fn<decltype(ploxen::hb_func)>(f)(
                     c.in_d("cc"), c.in_d("q"), c.in_i("ibnd"), c.in_i("jbnd"), c.in_d("rbnd"),
                     c.in_i("ifix"), c.in_d("ccfix"), c.f("fb"), c.f("fx"), c.rd("e"), c.n("natm"),
                     c.n("ndim"), c.n("nfix"), c.n("nbnd"), x);
             });
    hb_checks(s);
    return s;
}();

Signature hb_func_grad_signature = [] {
    Signature s =
        make("hb_func_grad", hb_args(true), {"e", "de"},
             {"ifix", "cc", "ibnd", "fx", "fb", "ndim", "nbnd", "rbnd", "jbnd", "natm", "nfix",
              "ccfix", "de", "q"},
             [](void* f, Call& c, const ploxen::Context& x) {
                 fn<decltype(ploxen::hb_func_grad)>(f)(
                     c.in_d("cc"), c.in_d("q"), c.in_i("ibnd"), c.in_i("jbnd"), c.in_d("rbnd"),
                     c.in_i("ifix"), c.in_d("ccfix"), c.f("fb"), c.f("fx"), c.rd("e"),
                     c.out_d("de"), c.n("natm"), c.n("ndim"), c.n("nfix"), c.n("nbnd"), x);
             });
    hb_checks(s);
    return s;
}();

}  // namespace

// One wrapper per routine, as the routine table names them.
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

bool prepare_routines() {
    for (FortranDataDef* def = f2py_routine_defs; def->name != nullptr; ++def)
        if (!prepare(*const_cast<Signature*>(def->sig))) return false;
    return true;
}

}  // namespace ploxen_binding
