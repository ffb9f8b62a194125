// The plan of a routine: what prepare() derives from its signature at import
// (argument names resolved to indices, bounds parsed, the parser's keywords),
// in the form the call path evaluates without comparing a name.
#pragma once

#include <string>
#include <vector>

#include "signature.h"

namespace ploxen_binding {

// Required arguments: given by the caller, converted by kind.
constexpr bool is_required(const Arg& a) {
    return a.kind == Kind::float_arg || a.kind == Kind::int_arg || a.kind == Kind::array_in;
}
// Arguments the parser takes: the required ones and the dimension arguments.
constexpr bool is_parsed(const Arg& a) {
    return is_required(a) || a.kind == Kind::dimension;
}

// "shape(X,k)" or "len(X)": which array and which of its bounds.
struct DefaultRef {
    int array = -1;
    int axis = 0;
    bool is_len = false;
};

// A bound is a product of literals and dimension arguments ("10 * natm").
struct Factor {
    long long literal;
    int dim;  // argument index, or -1 for a literal
};

struct Signature::Parsed {
    std::vector<int> parser_slots;                         // argument index of each parser slot
    std::vector<PyObject*> keywords;                       // interned name of each parser slot
    int required = 0;                                      // parser slots that must be given
    std::vector<int> order;                                // order of conversion, as indices
    std::vector<DefaultRef> defaults;                      // per argument (dimensions)
    std::vector<std::vector<std::vector<Factor>>> bounds;  // per argument, per axis
    std::vector<std::vector<bool>> free;                   // per argument, per axis
    struct Axis {
        bool free;        // an input array's bound taken from its shape
        int dim;          // the bound is this dimension argument alone, or -1
        bool literal;     // the bound is the number `value`
        long long value;  // (else: a product, evaluated with an overflow check)
    };
    std::vector<std::vector<Axis>> axes;  // per argument, per axis
    std::vector<int> params;              // argument index of each parameter
    std::vector<int> results;             // argument index of each result
    std::vector<int> three_columns;
    struct List {
        int array, count;
        AtomListEnd end;
    };
    std::vector<List> lists;
    int natm = -1;           // the argument counting the rows that atom lists name
    int work[2] = {-1, -1};  // arguments whose product is the call's work

    std::string texts;                  // the arena the texts below point into
    const char* format = nullptr;       // the parser's format
    std::vector<const char*> messages;  // per argument: conversion failure text
    std::vector<const char*> checks;    // per argument: check text of a dimension
    std::vector<char*> kwlist;
};

}  // namespace ploxen_binding
