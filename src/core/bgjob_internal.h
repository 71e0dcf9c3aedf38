// Details of the background job queue shared with the checkpoint files
// and the tests.
#pragma once

#include <cstdint>

// The id that follows id: counts up through the negative values after
// 2147483647 and goes from -1 back to 1, so 0 never names a job.
int32_t bgjob_id_after(int32_t id);

// The monotonic clock in milliseconds, as jobs time themselves.
double bgjob_now_ms(void);
