// Floppy media for the controller tests.
#pragma once

#include <cstdint>
#include <vector>

#include "core/storage/image.h"

namespace floppytest {

// A blank floppy image whose bytes carry their offset's pattern.
inline image_t *patterned_image(uint64_t sectors)
{
    image_t *image = image_new_blank(IMAGE_KIND_FLOPPY, sectors, nullptr);
    std::vector<uint8_t> block(512);
    for (uint64_t s = 0; s < sectors; s++) {
        for (size_t i = 0; i < 512; i++)
            block[i] = (uint8_t)(s * 5 + i * 3 + (s >> 3));
        image_write_data(image, s * 512, block.data(), 512);
    }
    return image;
}

}  // namespace floppytest
