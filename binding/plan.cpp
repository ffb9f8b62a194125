// Planning of the routines: each signature's plan (argument names resolved
// to slots, bounds parsed, the thunk's parameters checked) and every text a
// call may need, made by a routine's first call; its own documentation when
// first asked for.
// Nothing here runs in a call of a planned routine.
#include "plan.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace ploxen_binding {

namespace {

// Returns the position in sig.args, which is the slot number that the whole plan uses in place of
// names, or -1 when no argument has the name. The first match wins.
int index_of(const Signature& sig, const char* name) {
    for (size_t i = 0; i < sig.args.size(); ++i)
        if (std::strcmp(name, sig.args[i].name) == 0) return static_cast<int>(i);
    return -1;
}
// The argument named by the n characters at text.
int index_of(const Signature& sig, const char* text, size_t n) {
    // The text need not end after n characters, so strncmp alone would accept a mere prefix: "nat"
    // with n = 3 matches the start of "natm", but name[3] is 'm' and not NUL, so it is refused.
    for (size_t i = 0; i < sig.args.size(); ++i)
        if (std::strncmp(text, sig.args[i].name, n) == 0 && sig.args[i].name[n] == '\0')
            return static_cast<int>(i);
    return -1;
}

// For "shape(xyz,1)" the name runs from character 6 up to the comma at 9, three characters, and
// atoi stops at the closing parenthesis, giving axis 1. Text of neither form, or naming an unknown
// argument, leaves array at -1, which parse_signature reports.
DefaultRef parse_default(const Signature& sig, const char* text) {
    DefaultRef ref;
    if (std::strncmp(text, "shape(", 6) == 0) {
        const char* comma = std::strchr(text, ',');
        if (comma == nullptr) return ref;
        ref.array = index_of(sig, text + 6, static_cast<size_t>(comma - text - 6));
        ref.axis = std::atoi(comma + 1);
    } else if (std::strncmp(text, "len(", 4) == 0) {
        const size_t n = std::strlen(text);
        // Five characters are "len(" and ")" around an empty name; anything shorter would make n -
        // 5 wrap around, as size_t has no negative values. "len(q)" has n = 6, so one character is
        // the name.
        if (n < 5) return ref;
        ref.array = index_of(sig, text + 4, n - 5);
        ref.is_len = true;
    }
    return ref;
}

// Splits at each '*' and trims blanks on both sides. "10 * natm" gives {10, -1} and then {0, index
// of natm}. A name that is not an argument comes out as {0, -1}, the same as a literal zero;
// parse_signature tells the two apart.
std::vector<Factor> parse_bound(const Signature& sig, const char* text) {
    std::vector<Factor> factors;
    factors.reserve(2);
    const char* start = text;
    for (;;) {
        const char* star = std::strchr(start, '*');
        const char* stop = star != nullptr ? star : start + std::strlen(start);
        while (start < stop && *start == ' ') ++start;
        while (stop > start && stop[-1] == ' ') --stop;
        // A leading digit makes the factor a number. atoll stops at the first character that is no
        // digit, so the blank or '*' after it needs no terminator.
        if (start < stop && *start >= '0' && *start <= '9')
            factors.push_back(Factor{std::atoll(start), -1});
        else
            factors.push_back(Factor{0, index_of(sig, start, static_cast<size_t>(stop - start))});
        if (star == nullptr) break;
        start = star + 1;
    }
    return factors;
}

const char* elem_char(Elem e) {
    return e == Elem::d ? "d" : "i";
}

// The bounds appear as the signature spells them, not as parsed: bounds "3" and "natm" give
// "(3,natm)".
std::string bounds_text(const Arg& a) {
    std::string s = "(";
    for (size_t k = 0; k < a.bounds.size(); ++k) s += (k ? "," : "") + std::string(a.bounds[k]);
    return s + ")";
}

std::string array_text(const Arg& a) {
    return "rank-" + std::to_string(a.bounds.size()) + " array('" + elem_char(a.elem) +
           "') with bounds " + bounds_text(a);
}

}  // namespace

namespace {

// A null name gives -1 just as an unknown one does, so where a name may be left out (the second
// work factor) the caller must test the name itself as well.
int arg_index(const Signature& sig, const char* name) {
    return name == nullptr ? -1 : index_of(sig, name);
}

// The letter of thunk_for() that an argument of this kind and type takes.
char param_code(const Arg& a) {
    // The element type matters only for arrays and scalar results: an input array gives 'D' for
    // doubles and 'I' otherwise. Float and integer arguments have one letter each, and a dimension
    // shares 'n' with a plain integer.
    const bool dbl = a.elem == Elem::d;
    switch (a.kind) {
        case Kind::float_arg:
            return 'f';
        case Kind::int_arg:
        case Kind::dimension:
            return 'n';
        case Kind::array_in:
            return dbl ? 'D' : 'I';
        case Kind::hidden_out:
            return dbl ? 'E' : 'J';
        case Kind::scalar_out:
            return dbl ? 'r' : 'q';
    }
    return '?';
}

// The per-call plan: argument names resolved to slot indices once, and the
// thunk's parameters checked against the arguments they name.
bool plan_signature(const Signature& sig, Signature::Parsed& parsed) {
    // One letter per thunk parameter, in order. The sizes must agree before the loop below, which
    // indexes codes and params with the same k.
    const std::string codes = sig.codes.c_str();
    if (codes.size() != sig.params.size() || codes.size() > static_cast<size_t>(max_args)) {
        PyErr_Format(PyExc_SystemError, "%s: %d parameters named, the routine takes %d",
                     sig.name.c_str(), static_cast<int>(sig.params.size()),
                     static_cast<int>(codes.size()));
        return false;
    }
    for (size_t k = 0; k < sig.params.size(); ++k) {
        const int idx = arg_index(sig, sig.params[k]);
        // The unknown name has to be tested first, since sig.args must not be indexed with -1.
        if (idx < 0 || param_code(sig.args[idx]) != codes[k]) {
            PyErr_Format(PyExc_SystemError, "%s: parameter %d (%s) does not fit the routine",
                         sig.name.c_str(), static_cast<int>(k), sig.params[k].c_str());
            return false;
        }
        parsed.params.push_back(idx);
    }
    for (const char* name : sig.three_columns) parsed.three_columns.push_back(arg_index(sig, name));
    for (const AtomList& l : sig.atom_lists)
        parsed.lists.push_back({arg_index(sig, l.array), arg_index(sig, l.count), l.end});
    // Looked up only when there are atom lists, so a routine without them needs no argument called
    // natm and keeps -1 here.
    if (!sig.atom_lists.empty()) parsed.natm = arg_index(sig, "natm");
    for (int k = 0; k < 2; ++k) parsed.work[k] = arg_index(sig, sig.work.of[k]);
    // The lookups above store -1 for unknown names without complaint; these checks refuse them
    // together. The first work factor is mandatory, the second may be empty. No initialised
    // variable may be declared at function level between a goto and the label, or the jump will
    // not compile.
    for (int idx : parsed.three_columns)
        if (idx < 0) goto bad;
    for (const Signature::Parsed::List& l : parsed.lists)
        if (l.array < 0 || l.count < 0 || parsed.natm < 0) goto bad;
    if (sig.work.of[0].empty() || parsed.work[0] < 0) goto bad;
    if (!sig.work.of[1].empty() && parsed.work[1] < 0) goto bad;
    // Relies on parse_signature having filled parser_slots. Keywords are pushed in the same order,
    // so keywords[j] names the argument parser_slots[j].
    for (int idx : parsed.parser_slots) {
        PyObject* name = intern_native(sig.args[idx].name);
        if (name == nullptr) return false;
        parsed.keywords.push_back(name);  // kept while the module lives
        if (is_required(sig.args[idx])) ++parsed.required;
    }
    return true;
bad:
    PyErr_Format(PyExc_SystemError, "%s: a check names an unknown argument", sig.name.c_str());
    return false;
}

// The evaluable form of a signature; false with SystemError if it names an
// argument it does not have.
bool parse_signature(const Signature& sig, Signature::Parsed& parsed) {
    // Order matters: slots, defaults and bounds for all arguments come first, then the free flags
    // that compare them, then the axes that copy the flags, and last plan_signature, which reads
    // parser_slots. A failure leaves the plan partly filled, and prepare() discards it.
    const size_t n = sig.args.size();
    parsed.order.reserve(sig.order.size());
    parsed.parser_slots.reserve(n);
    parsed.keywords.reserve(n);
    parsed.defaults.reserve(n);
    parsed.bounds.reserve(n);
    parsed.free.reserve(n);
    parsed.axes.reserve(n);
    parsed.params.reserve(sig.params.size());
    parsed.results.reserve(sig.results.size());
    for (const char* o : sig.order) {
        parsed.order.push_back(index_of(sig, o));
        if (parsed.order.back() < 0) {
            PyErr_Format(PyExc_SystemError, "%s: unknown argument %s", sig.name.c_str(), o);
            return false;
        }
    }
    for (size_t i = 0; i < sig.args.size(); ++i) {
        const Arg& a = sig.args[i];
        if (is_parsed(a)) parsed.parser_slots.push_back(static_cast<int>(i));
        // Arguments that are not dimensions get an entry too, with array -1. That keeps defaults
        // indexed by argument, and -1 never equals an array's index in the test for free bounds.
        DefaultRef ref;
        if (a.kind == Kind::dimension) {
            ref = parse_default(sig, a.default_);
            if (ref.array < 0) {
                PyErr_Format(PyExc_SystemError, "%s: bad default %s", sig.name.c_str(),
                             a.default_.c_str());
                return false;
            }
        }
        parsed.defaults.push_back(ref);
        parsed.bounds.emplace_back();
        parsed.bounds.back().reserve(a.bounds.size());
        for (size_t k = 0; k < a.bounds.size(); ++k) {
            parsed.bounds.back().push_back(parse_bound(sig, a.bounds[k]));
            for (const Factor& f : parsed.bounds.back().back()) {
                // {0, -1} is either a literal zero or a name that was not found. Only a bound
                // written exactly "0" passes, so "0 * natm" is refused along with misspelt names.
                if (f.dim < 0 && f.literal == 0 && std::strcmp(a.bounds[k], "0") != 0) {
                    PyErr_Format(PyExc_SystemError, "%s: bad bound %s", sig.name.c_str(),
                                 a.bounds[k].c_str());
                    return false;
                }
            }
        }
    }
    // A bound is free when it is the dimension argument that defaults to this
    // very bound of this array: the array supplies it.
    for (size_t i = 0; i < sig.args.size(); ++i) {
        // This needs a loop of its own: a bound may name a dimension argument that stands later in
        // the signature, whose default must already be parsed.
        parsed.free.emplace_back();
        parsed.free.back().reserve(parsed.bounds[i].size());
        for (size_t k = 0; k < parsed.bounds[i].size(); ++k) {
            const std::vector<Factor>& f = parsed.bounds[i][k];
            // If natm defaults to shape(x,0), the bound natm on axis 0 of x is free, while the
            // same bound on another array is not, and that array has to agree with it. A len(q)
            // default leaves axis at 0, so it frees the first axis of q in the same way.
            const bool is_free = f.size() == 1 && f[0].dim >= 0 &&
                                 parsed.defaults[f[0].dim].array == static_cast<int>(i) &&
                                 parsed.defaults[f[0].dim].axis == static_cast<int>(k);
            parsed.free.back().push_back(is_free);
        }
    }
    for (size_t i = 0; i < sig.args.size(); ++i) {
        parsed.axes.emplace_back();
        parsed.axes.back().reserve(parsed.bounds[i].size());
        for (size_t k = 0; k < parsed.bounds[i].size(); ++k) {
            const std::vector<Factor>& f = parsed.bounds[i][k];
            // Starts as the general case, a product. "natm" alone sets dim, "3" sets literal and
            // value, and "10 * natm" sets neither. A number above INT_MAX also stays in the
            // general case.
            Signature::Parsed::Axis ax{parsed.free[i][k], -1, false, 0};
            if (f.size() == 1 && f[0].dim >= 0) ax.dim = f[0].dim;
            if (f.size() == 1 && f[0].dim < 0 && f[0].literal <= INT_MAX) {
                ax.literal = true;
                ax.value = f[0].literal;
            }
            parsed.axes.back().push_back(ax);
        }
    }
    for (const char* r : sig.results) {
        parsed.results.push_back(index_of(sig, r));
        if (parsed.results.back() < 0) {
            PyErr_Format(PyExc_SystemError, "%s: unknown result %s", sig.name.c_str(), r);
            return false;
        }
    }
    return plan_signature(sig, parsed);
}

}  // namespace

namespace {

// Appends the parts and a terminating NUL to the arena; returns where the
// text starts (an offset: the arena may still grow).
void append(std::string& arena, std::initializer_list<const char*> parts) {
    for (const char* p : parts) arena += p;
}
// Each text gets its own NUL, so that a pointer into the arena serves as a C string. Offsets
// become pointers in prepare() once nothing more is appended.
size_t put(std::string& arena, std::initializer_list<const char*> parts) {
    const size_t at = arena.size();
    append(arena, parts);
    arena += '\0';
    return at;
}

// "1st", "2nd", ... as the messages number arguments.
struct Ordinal {
    char text[16];
    explicit Ordinal(int n) {
        static const char* suffix[] = {"th", "st", "nd", "rd", "th", "th", "th", "th", "th", "th"};
        // At most max_args: two digits.
        char* t = text;
        // For 23 this writes '2', the next line '3', and the suffix is "rd". Numbers below 10 get
        // no leading zero.
        if (n >= 10) *t++ = static_cast<char>('0' + n / 10 % 10);
        *t++ = static_cast<char>('0' + n % 10);
        // Three bytes are the two letters and the NUL that ends the text.
        std::memcpy(t, suffix[n % 10], 3);
    }
};

}  // namespace

// Builds the plan in a local object and stores it in sig.parsed only when complete, so a failure
// leaves the signature unplanned and the next call tries again. Later calls return at once.
bool prepare(const Signature& sig) {
    if (sig.parsed) return true;
    std::unique_ptr<Signature::Parsed> parsed(new Signature::Parsed);
    if (!parse_signature(sig, *parsed)) return false;

    // Every text a call may need, in one arena: one allocation for all.
    std::string arena;
    arena.reserve(1024);
    const size_t none = static_cast<size_t>(-1);
    size_t message_at[max_args], check_at[max_args];
    // An argument adds at most one 'O', because required kinds and dimensions exclude each other;
    // the '|' and the NUL come on top.
    char format[2 * max_args + 2];
    int n_format = 0;
    int n_req = 0, n_opt = 0;
    std::vector<char*> kwlist;
    kwlist.reserve(sig.args.size() + 1);
    for (size_t i = 0; i < sig.args.size(); ++i) {
        const Arg& a = sig.args[i];
        message_at[i] = check_at[i] = none;
        // Keywords follow the order of sig.args, whereas the format puts all required arguments
        // before the '|'. The two agree only if a signature lists its required arguments ahead of
        // its dimensions. The pointers refer to the signature's own names, which must outlive the
        // plan.
        if (is_parsed(a)) kwlist.push_back(const_cast<char*>(a.name.c_str()));
        if (is_required(a)) {
            const Ordinal ord(++n_req);
            format[n_format++] = 'O';
            if (a.kind == Kind::array_in) {
                message_at[i] =
                    put(arena, {"failed in converting ", ord.text, " argument `", a.name,
                                "' of ploxen.", sig.name, " to C/Fortran array"});
            } else {
                const char* type = a.kind == Kind::float_arg ? "double" : "int";
                message_at[i] = put(arena, {"ploxen.", sig.name, "() ", ord.text, " argument (",
                                            a.name, ") can't be converted to ", type});
            }
        } else if (a.kind == Kind::hidden_out) {
            message_at[i] = put(arena, {"failed in converting hidden `", a.name, "' of ploxen.",
                                        sig.name, " to C/Fortran array"});
        }
    }
    // What follows is optional to the parser. Two required arguments and one dimension give
    // "OO|O".
    format[n_format++] = '|';
    for (size_t i = 0; i < sig.args.size(); ++i) {
        const Arg& a = sig.args[i];
        if (a.kind != Kind::dimension) continue;
        // Keywords are numbered from 1 again, apart from the required arguments.
        const Ordinal ord(++n_opt);
        format[n_format++] = 'O';
        message_at[i] = put(arena, {"ploxen.", sig.name, "() ", ord.text, " keyword (", a.name,
                                    ") can't be converted to int"});
        // A len default is only an upper limit for the dimension, so its text reads like
        // "(len(q)>=n) failed for 1st keyword n"; a shape default must be met exactly and reads
        // "==".
        const char* op = parsed->defaults[i].is_len ? ">=" : "==";
        check_at[i] = put(
            arena, {"(", a.default_, op, a.name, ") failed for ", ord.text, " keyword ", a.name});
    }
    format[n_format] = '\0';
    kwlist.push_back(nullptr);
    // The parser takes the text after the colon as the function name in its own error messages.
    const size_t format_at = put(arena, {format, ":ploxen.", sig.name});

    // Interning the keywords may run a collection, and Python code with it,
    // which may call this routine: then that call planned it, and its plan,
    // which calls since may have used, stands.
    if (sig.parsed) return true;
    // The move has to come before c_str(): moving a string may change where its characters lie.
    // From here texts must not be modified, since messages, checks and format all point into it.
    parsed->texts = std::move(arena);
    const char* base = parsed->texts.c_str();
    // Arguments without a text keep a null pointer.
    parsed->messages.assign(sig.args.size(), nullptr);
    parsed->checks.assign(sig.args.size(), nullptr);
    for (size_t i = 0; i < sig.args.size(); ++i) {
        if (message_at[i] != none) parsed->messages[i] = base + message_at[i];
        if (check_at[i] != none) parsed->checks[i] = base + check_at[i];
    }
    parsed->format = base + format_at;
    parsed->kwlist = std::move(kwlist);
    sig.parsed = parsed.release();  // the module's, for the life of the process
    return true;
}

// Built on the first request for it (the interpreter lock makes that once):
// most programs never read a routine's documentation.
const std::string& routine_doc(const Signature& sig) {
    // Needs no plan: the text is made from the signature's records alone, so asking for
    // documentation does not trigger prepare().
    if (sig.doc != nullptr) return *sig.doc;
    std::string req_list, opt_list, doc_req, doc_opt, doc_ret, results;
    for (const Arg& a : sig.args) {
        if (is_required(a)) {
            req_list += (req_list.empty() ? "" : ",") + std::string(a.name);
            // Arrays are described by rank, element type and bounds, scalars just by "float" or
            // "int".
            if (a.kind == Kind::array_in)
                doc_req += std::string("\n  ") + a.name + " : input " + array_text(a);
            else
                doc_req += std::string("\n  ") + a.name + " : input " +
                           (a.kind == Kind::float_arg ? "float" : "int");
        } else if (a.kind == Kind::dimension) {
            opt_list += (opt_list.empty() ? "" : ",") + std::string(a.name);
            // Shows the default as the signature writes it, for example "natm := shape(x,0) input
            // int".
            doc_opt += std::string("\n  ") + a.name + " := " + a.default_ + " input int";
        }
    }
    for (size_t k = 0; k < sig.results.size(); ++k) {
        const char* r = sig.results[k];
        const int at = index_of(sig, r);
        if (at < 0) continue;  // the records name their arguments (routines.cpp checks)
        const Arg& a = sig.args[static_cast<size_t>(at)];
        results += (results.empty() ? "" : ",") + std::string(r);
        doc_ret += std::string("\n  ") + r + " : " +
                   (a.kind == Kind::hidden_out ? array_text(a)
                                               : std::string(a.elem == Elem::d ? "float" : "int"));
    }
    // Stored only once the whole text exists, and not freed here, so the returned reference stays
    // usable. The brackets are written even when there are no optional arguments.
    sig.doc = new std::string("Function signature:\n  " + results + " = " + sig.name + "(" +
                              req_list + ",[" + opt_list + "])\nRequired arguments:" + doc_req +
                              "\nOptional arguments:" + doc_opt + "\nReturn objects:" + doc_ret);
    return *sig.doc;
}

}  // namespace ploxen_binding
