// Stand-in for the codec framework's errno mapping, until the framework
// carries it: storage reads decoded chunks as byte sources and reports
// their failures as negative errno values.
#include "core/codec/codec.h"

#include <cerrno>

int codec_status_to_errno(int status)
{
    if (status >= 0)
        return 0;
    switch (status) {
    case CODEC_E_INVALID:
        return -EINVAL;
    case CODEC_E_NOMEM:
        return -ENOMEM;
    case CODEC_E_UNSUPPORTED:
        return -EOPNOTSUPP;
    default:
        return -EIO;
    }
}
