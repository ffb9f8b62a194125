// The twelve routines: each signature stated once, as data, with the kinds
// of its compute routine's parameters, taken from that routine's own type;
// the table pairs each with the thunk that hands it the converted arguments
// in its own parameter order.  The order of conversion decides which
// failure a caller sees first, so it is part of each routine's contract.
#include "routines.h"

#include "../compute/ploxen.h"
#include "plan.h"

namespace ploxen_binding {

namespace {

// One-letter element types keep the tables below readable. In the engine's type_num(), d becomes
// NPY_DOUBLE and i becomes NPY_INT.
constexpr Elem d = Elem::d;
constexpr Elem i = Elem::i;

// The bound max_args is also the size of the engine's per-call slots and of its parameter array.
typedef Few<Arg, max_args> Args;
typedef Few<Name, max_args> Names;

// Takes what a record has to state; the column checks, atom lists, work and settings flag are set
// afterwards by the helpers below or by the record itself.
constexpr Signature make(Text<24> name, Args args, Few<Name, 4> results, Names order, Names params,
                         ParamCodes codes) {
    Signature s;
    s.name = name;
    s.args = args;
    s.results = results;
    // The engine converts in this order, so an argument must follow those its size comes from: a
    // dimension after the array its default reads, an output after its dimensions. In chisq_cc,
    // cc0 comes first, natm is taken from its rows, and cc1 is converted once natm is known.
    // Scalar outputs may be left out, since their slots start at zero.
    s.order = order;
    s.params = params;
    // The k-th code belongs to the k-th name in params: run() passes the address of the slot's
    // double for 'f' and 'r', of its int for 'n' and 'q', and array data for other codes.
    // Reordering params without the compute routine would pass the wrong pointers.
    s.codes = codes;
    return s;
}

// The work of a call: one pass over the atoms that `n` counts, or the pairs
// of the sets that `a` and `b` count.
constexpr Signature single_pass(Signature s, Name n) {
    // With one name the work is that count itself. At the default threshold of 32768 a pass over
    // 40000 atoms releases the interpreter lock and one over 30000 keeps it.
    s.work.of[0] = n;
    s.work.of[1] = Name();
    return s;
}
// The engine multiplies the two counts in 64 bits, so a large product does not wrap: 200 by 200
// gives 40000 and releases the lock, 150 by 150 gives 22500 and keeps it.
constexpr Signature pairs(Signature s, Name a, Name b) {
    s.work.of[0] = a;
    s.work.of[1] = b;
    return s;
}

// Comparison and raster picking are one plain loop each, with no fast
// kernel and no threads: the settings would change nothing.
constexpr Signature without_settings(Signature s) {
    // run() then starts from an empty context instead of calling call_context(); the interrupt
    // flag is still put into it.
    s.reads_settings = false;
    return s;
}

// ---- coordinate comparison ------------------------------------------------

constexpr Signature chisq_cc_signature = without_settings(
    single_pass(make("chisq_cc",
                     {array_in("cc0", d, {"natm", "3"}), array_in("cc1", d, {"natm", "3"}),
                      dimension("natm", "shape(cc0,0)"), scalar_out("chisq", d)},
                     {"chisq"}, {"cc0", "natm", "cc1"}, {"cc0", "cc1", "chisq", "natm"},
                     param_codes<decltype(ploxen::chisq_cc)>()),
                "natm"));

// The limits are converted before the arrays, so a bad rmin is reported ahead of a bad cc0. The
// outputs iatm and r are made with natm elements and returned at that length; nothing in the
// binding trims them to na.
constexpr Signature dist_cc_signature = without_settings(single_pass(
    make("dist_cc",
         {array_in("cc0", d, {"natm", "3"}), array_in("cc1", d, {"natm", "3"}), float_arg("rmin"),
          float_arg("rmax"), dimension("natm", "shape(cc0,0)"), scalar_out("na", i),
          hidden_out("iatm", i, {"natm"}), hidden_out("r", d, {"natm"})},
         {"na", "iatm", "r"}, {"rmin", "rmax", "cc0", "natm", "iatm", "cc1", "r"},
         {"cc0", "cc1", "rmin", "rmax", "na", "iatm", "r", "natm"},
         param_codes<decltype(ploxen::dist_cc)>()),
    "natm"));

// ---- contact search ---------------------------------------------------------

constexpr Signature find_contact_atoms_signature = [] {
    // Built in a lambda because fields beyond those make() takes must be set while the record
    // itself stays a constant. ndim comes from cc1 and also bounds cc2, so both sets share one
    // column count.
    Signature s =
        make("find_contact_atoms",
             {array_in("cc1", d, {"natm1", "ndim"}), array_in("cc2", d, {"natm2", "ndim"}),
              float_arg("rmin"), float_arg("rmax"), dimension("ndim", "shape(cc1,1)"),
              dimension("natm1", "shape(cc1,0)"), dimension("natm2", "shape(cc2,0)"),
              scalar_out("natm", i), hidden_out("iatm", i, {"natm2"})},
             {"natm", "iatm"}, {"rmin", "rmax", "cc1", "ndim", "natm1", "cc2", "natm2", "iatm"},
             {"cc1", "cc2", "rmin", "rmax", "natm", "iatm", "ndim", "natm1", "natm2"},
             param_codes<decltype(ploxen::find_contact_atoms)>());
    // ndim is whatever the caller's array has, so the bounds alone would accept two columns.
    // validate() rejects fewer than 3 and lets 4 pass; arrays declared with a literal 3 need no
    // entry here.
    s.three_columns = {"cc1", "cc2"};
    s = pairs(s, "natm1", "natm2");
    return s;
}();

constexpr Signature find_contact_atoms0_signature = [] {
    // The pair outputs have room for all natm1*natm2 combinations, which is 16 bytes a pair with
    // 4-byte ints: 10000 by 10000 atoms takes 1.6 GB. eval_bound() refuses a product above
    // 2147483647 before anything is allocated, so 50000 by 50000 ends in ploxen.error.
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
        param_codes<decltype(ploxen::find_contact_atoms0)>());
    s.three_columns = {"cc1", "cc2"};
    s = pairs(s, "natm1", "natm2");
    return s;
}();

constexpr Signature find_contact_atoms1_signature = [] {
    // The outputs hold ten entries per atom, so 500 atoms give arrays of 5000. The factor 10
    // counts in the overflow check as well: 214748364 atoms still fit, one more does not. rad is
    // converted after natm because natm is its length.
    Signature s = make(
        "find_contact_atoms1",
        {array_in("cc", d, {"natm", "ndim"}), array_in("rad", d, {"natm"}), float_arg("margin"),
         dimension("ndim", "shape(cc,1)"), dimension("natm", "shape(cc,0)"), scalar_out("n", i),
         hidden_out("iatm", i, {"10 * natm"}), hidden_out("jatm", i, {"10 * natm"})},
        {"n", "iatm", "jatm"}, {"cc", "margin", "ndim", "natm", "rad", "iatm", "jatm"},
        {"cc", "rad", "margin", "n", "iatm", "jatm", "ndim", "natm"},
        param_codes<decltype(ploxen::find_contact_atoms1)>());
    s.three_columns = {"cc"};
    // One set is compared with itself, so natm counts twice: 181 atoms make 32761 and stay below
    // the default threshold, 182 make 33124 and reach it.
    s = pairs(s, "natm", "natm");
    return s;
}();

constexpr Signature find_contact_atoms2_signature = [] {
    // Three orders are independent here: rij is made before iatm and jatm, returned after them,
    // and passed to the compute routine between jatm and natm. Changing one list does not call for
    // changing the others.
    Signature s =
        make("find_contact_atoms2",
             {array_in("cc", d, {"natm", "ndim"}), float_arg("rmin"), float_arg("rmax"),
              int_arg("iopt"), dimension("natm", "shape(cc,0)"), dimension("ndim", "shape(cc,1)"),
              scalar_out("npair", i), hidden_out("iatm", i, {"10 * natm"}),
              hidden_out("jatm", i, {"10 * natm"}), hidden_out("rij", d, {"10 * natm"})},
             {"npair", "iatm", "jatm", "rij"},
             {"rmin", "cc", "rmax", "iopt", "ndim", "natm", "rij", "iatm", "jatm"},
             {"cc", "rmin", "rmax", "iopt", "npair", "iatm", "jatm", "rij", "natm", "ndim"},
             param_codes<decltype(ploxen::find_contact_atoms2)>());
    s.three_columns = {"cc"};
    s = pairs(s, "natm", "natm");
    return s;
}();

constexpr Signature find_contact_atoms3_signature = [] {
    Signature s = make(
        "find_contact_atoms3",
        {float_arg("x"), float_arg("y"), float_arg("z"), array_in("cc", d, {"natm", "ndim"}),
         float_arg("rmin"), float_arg("rmax"), int_arg("iopt"), dimension("natm", "shape(cc,0)"),
         dimension("ndim", "shape(cc,1)"), scalar_out("npnt", i), hidden_out("iatm", i, {"natm"}),
         hidden_out("rij", d, {"natm"})},
        {"npnt", "iatm", "rij"},
        {"rmin", "cc", "rmax", "x", "y", "iopt", "z", "ndim", "natm", "iatm", "rij"},
        {"x", "y", "z", "cc", "rmin", "rmax", "iopt", "npnt", "iatm", "rij", "natm", "ndim"},
        param_codes<decltype(ploxen::find_contact_atoms3)>());
    s.three_columns = {"cc"};
    // A single point is held against the natm atoms, so the work grows with natm and not with its
    // square.
    s = single_pass(s, "natm");
    return s;
}();

// ---- raster picking ---------------------------------------------------------

constexpr Signature get_atom_at_raspos_signature = without_settings(
    single_pass(make("get_atom_at_raspos",
                     {float_arg("x"), float_arg("y"), array_in("atmseq", i, {"nsiz"}),
                      array_in("rasterx", d, {"nsiz"}), array_in("rastery", d, {"nsiz"}),
                      dimension("nsiz", "len(atmseq)"), scalar_out("iatm", i)},
                     {"iatm"}, {"y", "atmseq", "x", "nsiz", "rasterx", "rastery"},
                     {"x", "y", "atmseq", "rasterx", "rastery", "iatm", "nsiz"},
                     param_codes<decltype(ploxen::get_atom_at_raspos)>()),
                "nsiz"));

// ---- energy models ----------------------------------------------------------

constexpr Args flatten_args(bool grad) {
    // Shared by the energy and the gradient record, so their inputs cannot drift apart. A caller
    // may pass nbnd or nfix smaller than the list, as their defaults are lengths, but natm and
    // ndim must equal the shape of cc.
    Args a = {array_in("cc", d, {"natm", "ndim"}),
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
    // Appended last, so the other arguments keep their positions in both records. It has the shape
    // of cc and brings the count to 17, which must stay within max_args.
    if (grad) a.push_back(hidden_out("de", d, {"natm", "ndim"}));
    return a;
}

// Atom numbers index rows of cc: flattening numbers them from 1, and its
// restraint list ends at the first entry that is 0 or negative.
constexpr void flatten_checks(Signature& s) {
    // ccfix is bounded by the same ndim, so checking cc covers its columns too.
    s.three_columns = {"cc"};
    s.work.of[0] = s.work.of[1] = "natm";
    // validate() accepts atom_base to natm - 1 + atom_base, here 1 to natm: with 10 atoms, 10 is
    // valid and 0 is an error in a bond list.
    s.atom_base = 1;
    // For ifix = {3, 7, 0, 99} and 10 atoms, 3 and 7 are checked, the 0 ends the list and 99 is
    // not looked at. The compute routine must stop at the same entry. The engine has three copy
    // buffers, one per list, so a record can have at most three lists.
    s.atom_lists = {{"ibnd", "nbnd", AtomListEnd::none},
                    {"jbnd", "nbnd", AtomListEnd::none},
                    {"ifix", "nfix", AtomListEnd::first_nonpos}};
}

constexpr Signature flatten_func_signature = [] {
    // ifix and cc come first because the dimensions are read from them and from ibnd; ccfix, rbnd
    // and jbnd follow the counts that bound them.
    Signature s = make("flatten_func", flatten_args(false), {"e"},
                       {"ifix", "cc", "fz", "ibnd", "fb", "fnb2", "fnb1", "fix", "ndim", "nbnd",
                        "natm", "nfix", "ccfix", "rbnd", "jbnd"},
                       {"cc", "ibnd", "jbnd", "rbnd", "ifix", "ccfix", "fb", "fnb1", "fnb2", "fz",
                        "fix", "e", "natm", "ndim", "nbnd", "nfix"},
                       param_codes<decltype(ploxen::flatten_func)>());
    flatten_checks(s);
    return s;
}();

constexpr Signature flatten_func_grad_signature = [] {
    // de is made before jbnd is converted, so running out of memory for it is reported ahead of a
    // bad jbnd. If a later step fails, the call state releases de.
    Signature s = make("flatten_func_grad", flatten_args(true), {"e", "de"},
                       {"ifix", "cc", "fz", "ibnd", "fb", "fnb2", "fnb1", "fix", "ndim", "nbnd",
                        "natm", "nfix", "ccfix", "rbnd", "de", "jbnd"},
                       {"cc", "ibnd", "jbnd", "rbnd", "ifix", "ccfix", "fb", "fnb1", "fnb2", "fz",
                        "fix", "e", "de", "natm", "ndim", "nbnd", "nfix"},
                       param_codes<decltype(ploxen::flatten_func_grad)>());
    flatten_checks(s);
    return s;
}();

constexpr Args hb_args(bool grad) {
    // Here nfix stands before nbnd, the reverse of flatten_args(); the documentation line lists
    // the dimensions in this order.
    Args a = {array_in("cc", d, {"natm", "ndim"}),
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
constexpr void hb_checks(Signature& s) {
    s.three_columns = {"cc"};
    s.work.of[0] = s.work.of[1] = "natm";
    // Valid numbers run from 0 to natm - 1, so with 10 atoms 9 passes and 10 is an error.
    s.atom_base = 0;
    // A negative ifix entry is passed over and the check goes on, unlike flattening, where it ends
    // the list. With 10 atoms, {-1, 4, 12} skips -1, accepts 4 and fails on 12. In the bond lists
    // a negative number is an error.
    s.atom_lists = {{"ibnd", "nbnd", AtomListEnd::none},
                    {"jbnd", "nbnd", AtomListEnd::none},
                    {"ifix", "nfix", AtomListEnd::skip_negative}};
}

constexpr Signature hb_func_signature = [] {
    Signature s = make("hb_func", hb_args(false), {"e"},
                       {"ifix", "cc", "ibnd", "fx", "fb", "ndim", "nbnd", "rbnd", "jbnd", "natm",
                        "nfix", "ccfix", "q"},
                       {"cc", "q", "ibnd", "jbnd", "rbnd", "ifix", "ccfix", "fb", "fx", "e", "natm",
                        "ndim", "nfix", "nbnd"},
                       param_codes<decltype(ploxen::hb_func)>());
    hb_checks(s);
    return s;
}();

constexpr Signature hb_func_grad_signature = [] {
    // q is converted last, after natm gives its length and after de is made, so a fault in another
    // argument is reported before one in q.
    Signature s = make("hb_func_grad", hb_args(true), {"e", "de"},
                       {"ifix", "cc", "ibnd", "fx", "fb", "ndim", "nbnd", "rbnd", "jbnd", "natm",
                        "nfix", "ccfix", "de", "q"},
                       {"cc", "q", "ibnd", "jbnd", "rbnd", "ifix", "ccfix", "fb", "fx", "e", "de",
                        "natm", "ndim", "nfix", "nbnd"},
                       param_codes<decltype(ploxen::hb_func_grad)>());
    hb_checks(s);
    return s;
}();

// ---- checks of the records, when compiled -------------------------------------

constexpr bool same(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    // The loop stops at the end of a or at the first difference, so equal characters here mean
    // that both strings ended together: "cc" against "cc0" compares the terminator with '0' and
    // fails.
    return *a == *b;
}
constexpr bool names_argument(const Signature& sig, const char* name) {
    for (const Arg& a : sig.args)
        if (same(a.name, name)) return true;
    return false;
}
// Every name a record uses names one of its arguments.
constexpr bool well_formed(const Signature& sig) {
    for (const char* r : sig.results)
        if (!names_argument(sig, r)) return false;
    for (const char* o : sig.order)
        if (!names_argument(sig, o)) return false;
    for (const char* p : sig.params)
        if (!names_argument(sig, p)) return false;
    for (const char* c : sig.three_columns)
        if (!names_argument(sig, c)) return false;
    // An atom list names two arguments, the array and its count, and both must exist.
    for (const AtomList& l : sig.atom_lists)
        if (!names_argument(sig, l.array) || !names_argument(sig, l.count)) return false;
    return true;
}

// ---- the module's documentation ---------------------------------------------

// Every routine, in the order of the module's documentation and table.
// clang-format off
#define PLOXEN_ROUTINES(X) \
    X(find_contact_atoms) \
    X(find_contact_atoms0) \
    X(find_contact_atoms1) \
    X(find_contact_atoms2) \
    X(find_contact_atoms3) \
    X(chisq_cc) \
    X(dist_cc) \
    X(get_atom_at_raspos) \
    X(flatten_func) \
    X(flatten_func_grad) \
    X(hb_func) \
    X(hb_func_grad)
// clang-format on

#define PLOXEN_SIGNATURE(name) &name##_signature,
// A routine added to the list above also needs a record called <name>_signature and a function
// ploxen::<name>, since the wrappers and the table are generated from the same list.
constexpr const Signature* all_signatures[] = {PLOXEN_ROUTINES(PLOXEN_SIGNATURE)};
#undef PLOXEN_SIGNATURE

constexpr bool all_well_formed() {
    for (const Signature* sig : all_signatures)
        if (!well_formed(*sig)) return false;
    return true;
}
// A misspelt name in those lists stops the build here instead of turning up when a call first
// prepares the signature.
static_assert(all_well_formed(), "a record names an argument it does not have");

// Appends text at out[n] (when out is given); returns the new length.
constexpr std::size_t put(char* out, std::size_t n, const char* text) {
    // No terminator is written; the caller has to leave room for one. With a null out the loop
    // just counts.
    for (; *text != '\0'; ++text, ++n)
        if (out != nullptr) out[n] = *text;
    return n;
}

// The module's documentation, a line per routine written from its record
// ("results = name(required,dimension=default)"); its length without out.
// The first line is the text that f2py-built versions of this module wrote,
// kept for callers that read it (the module was never generated).
constexpr std::size_t write_module_doc(char* out) {
    std::size_t n =
        put(out, 0, "This module 'ploxen' is auto-generated with f2py (version:2).\nFunctions:\n");
    for (const Signature* sig : all_signatures) {
        n = put(out, n, "  ");
        for (std::size_t k = 0; k < sig->results.size(); ++k) {
            if (k) n = put(out, n, ",");
            n = put(out, n, sig->results[k]);
        }
        // Nested calls run from the inside out, so this appends " = ", then the name, then "(".
        n = put(out, put(out, put(out, n, " = "), sig->name), "(");
        bool first = true;
        for (const Arg& a : sig->args) {
            if (!is_required(a)) continue;
            if (!first) n = put(out, n, ",");
            n = put(out, n, a.name);
            first = false;
        }
        // Dimensions go in a second pass so that they follow the required arguments, and each
        // brings its own comma, which relies on a required argument before it. chisq_cc gives
        // "chisq = chisq_cc(cc0,cc1,natm=shape(cc0,0))".
        for (const Arg& a : sig->args)
            if (a.kind == Kind::dimension)
                n = put(out, put(out, put(out, put(out, n, ","), a.name), "="), a.default_);
        n = put(out, n, ")\n");
    }
    return put(out, n, ".");
}

// From here on this template hides the Text that make() takes for a routine's name. The array
// starts as zeros, which also supplies the terminator.
template <std::size_t N>
struct Text {
    char text[N] = {};
};
// A first run without a buffer measures the text, and the 1 adds the terminator. The second run,
// in make_module_doc(), must produce the same length, so the writer may not depend on out except
// for storing.
constexpr std::size_t module_doc_size = write_module_doc(nullptr) + 1;
constexpr Text<module_doc_size> make_module_doc() {
    Text<module_doc_size> t;
    write_module_doc(t.text);
    return t;
}
// Static storage, so the pointer published as module_doc stays valid for the life of the module.
constexpr Text<module_doc_size> module_doc_text = make_module_doc();

}  // namespace

// One wrapper per routine, named f2py_rout_ploxen_<routine> as the interface
// has always named them (tools that look up the symbols find them).
#define PLOXEN_WRAPPER(name)                                                               \
    static PyObject* f2py_rout_ploxen_##name(PyObject*, PyObject* args, PyObject* kwds,    \
                                             void* compute) {                              \
        return run_call(name##_signature, thunk_for<decltype(ploxen::name)>(), args, kwds, \
                        compute);                                                          \
    }
// The thunk is chosen by the compute routine's type, while its address arrives separately as
// compute; the two must belong to the same routine, as they do in the table below.
PLOXEN_ROUTINES(PLOXEN_WRAPPER)
#undef PLOXEN_WRAPPER

const char* const module_doc = module_doc_text.text;

// The entry carries the same signature and thunk that the wrapper uses, so a call made through
// either converts its arguments alike. In f2py's own table a rank of -1 marks a routine rather
// than a data array.
#define PLOXEN_ENTRY(name)                   \
    {#name,                                  \
     -1,                                     \
     reinterpret_cast<void*>(&ploxen::name), \
     f2py_rout_ploxen_##name,                \
     &name##_signature,                      \
     thunk_for<decltype(ploxen::name)>()},
// clang-format off
FortranDataDef f2py_routine_defs[] = {
    PLOXEN_ROUTINES(PLOXEN_ENTRY)
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr},
};
// clang-format on
#undef PLOXEN_ENTRY

}  // namespace ploxen_binding
