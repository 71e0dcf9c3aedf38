// Stand-in for the storage part that comes later: the SCSI disk driver the
// volume wrapper puts in front of a bare volume.
#include <cstring>

#include "core/storage/image.h"
#include "core/storage/image_wrap.h"
#include "core/system.h"

// The driver's header, name and build text with code that only declines to
// install (MOVEQ #-1,D0; RTS): the Macintosh passes the disk by instead of
// running a driver that is not there yet.
const uint8_t *wrap_driver_image(void)
{
    static uint8_t image[WRAP_DRIVER_BYTES];
    if (image[0] == 0) {
        constexpr size_t code = 68;
        const uint8_t head[] = {0x60, uint8_t(code - 2),  // BRA.S to the installation code
                                0x40, 0x00,
                                0x00, 30,
                                0x00, 0x00,
                                0x00, 0x00};
        std::memcpy(image, head, sizeof head);
        for (int routine = 0; routine < 5; routine++) {
            image[12 + routine * 2] = 0;
            image[13 + routine * 2] = uint8_t(code - 4);
        }
        image[22] = 7;
        std::memcpy(image + 23, ".DODeve", 7);
        std::memcpy(image + 30, "DODeve build ", 13);
        const char *date = system_build_date();
        std::strncpy(reinterpret_cast<char *>(image + 43), date ? date : "", 23);
        const uint8_t decline[] = {0x70, 0xFF, 0x4E, 0x75};
        std::memcpy(image + code, decline, sizeof decline);
    }
    return image;
}
