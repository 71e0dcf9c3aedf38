// One AFP command as the dispatcher hands it to a handler.
#pragma once

#include <cstdint>

struct afp_request_t {
    const uint16_t *session;  // the caller's ASP session reference
    const uint8_t *body;      // the command block after its command byte
    int32_t body_length;
    uint8_t *reply;  // at least 578 bytes
    int32_t reply_capacity;
    int32_t reply_length;
};

// AFP result codes.
constexpr int32_t AFP_OK = 0;
constexpr int32_t AFP_ERR_ACCESS_DENIED = -5000;
constexpr int32_t AFP_ERR_BAD_UAM = -5002;
constexpr int32_t AFP_ERR_BAD_VERSION = -5003;
constexpr int32_t AFP_ERR_BITMAP = -5004;
constexpr int32_t AFP_ERR_CANT_MOVE = -5005;
constexpr int32_t AFP_ERR_DENY_CONFLICT = -5006;
constexpr int32_t AFP_ERR_DIR_NOT_EMPTY = -5007;
constexpr int32_t AFP_ERR_DISK_FULL = -5008;
constexpr int32_t AFP_ERR_EOF = -5009;
constexpr int32_t AFP_ERR_FILE_BUSY = -5010;
constexpr int32_t AFP_ERR_MISC = -5014;
constexpr int32_t AFP_ERR_OBJECT_EXISTS = -5017;
constexpr int32_t AFP_ERR_OBJECT_NOT_FOUND = -5018;
constexpr int32_t AFP_ERR_PARAM = -5019;
constexpr int32_t AFP_ERR_SESSION_CLOSED = -5022;
constexpr int32_t AFP_ERR_USER_NOT_AUTH = -5023;
constexpr int32_t AFP_ERR_CALL_NOT_SUPPORTED = -5024;
constexpr int32_t AFP_ERR_OBJECT_TYPE = -5025;
constexpr int32_t AFP_ERR_SERVER_GOING_DOWN = -5027;
constexpr int32_t AFP_ERR_CANT_RENAME = -5028;
constexpr int32_t AFP_ERR_DIR_NOT_FOUND = -5029;
constexpr int32_t AFP_ERR_VOLUME_LOCKED = -5031;
constexpr int32_t AFP_ERR_OBJECT_LOCKED = -5032;
