// Stand-ins for the completion engine, the highlighter and the documentation
// check until they exist: no candidates (the span is the cursor), no spans,
// no findings. Each of them replaces its lines here.
#include <cstdlib>

#include "core/shell/shell_services.h"

int complete_line(const char *, size_t len, complete_result_t *out)
{
    *out = {};
    out->start = out->end = (int)len;
    out->arg_index = -1;
    return 0;
}

void complete_result_free(complete_result_t *result)
{
    for (size_t i = 0; i < result->count; i++) {
        std::free(result->items[i].text);
        std::free(result->items[i].doc);
    }
    std::free(result->items);
    std::free(result->method);
    std::free(result->arg_name);
    *result = {};
}

value_t highlight_spans(const char *)
{
    return val_list(nullptr, 0);
}

value_t lint_members_run(bool (*)(const char *))
{
    return val_list(nullptr, 0);
}
