// The machine's image table as the storage layer's image list, for the
// Lisa drives' checkpoint references.
#pragma once

#include "core/storage/image.h"
#include "core/system.h"

inline image_list_t lisa_image_list(const config_image_table_t *table)
{
    if (!table)
        return {nullptr, 0};
    int32_t count = table->count < CONFIG_IMAGE_SLOTS ? table->count : CONFIG_IMAGE_SLOTS;
    return {const_cast<image_t **>(table->items), (uint32_t)(count > 0 ? count : 0)};
}
