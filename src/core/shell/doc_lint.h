// The documentation check of the live object tree: nodes shown in the basic
// tier without documentation, the documentation gaps of every class's
// methods, and method examples that no longer resolve.
#pragma once

#include "core/object/value.h"

// Whether an example command line resolves.
typedef bool (*doc_example_check_fn)(const char *example);

// The list of "<path>: <finding>" strings in walk order; example_ok may be
// NULL (examples are then not checked).
void doc_lint(value_t *result, doc_example_check_fn example_ok);
