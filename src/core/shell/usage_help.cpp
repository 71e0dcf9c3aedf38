#include "core/shell/usage_help.h"

#include "core/object/obj_ref.h"

void usage_help_text(value_t *out, const char *path)
{
    obj_ref_t ref = obj_resolve_path(emu(), path ? path : "");
    if (!ref.node) {
        *out = val_error("%s: path did not resolve", path ? path : "");
        return;
    }
    const char *doc = ref.member ? ref.member->doc : obj_doc(ref.node);
    *out = val_str(doc ? doc : "");
}
