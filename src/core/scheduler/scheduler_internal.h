// What the scheduler's source files share among themselves.
#pragma once

#include <cstdint>

#include "core/scheduler/scheduler.h"

// The budget-stop callback of a budgeted run mode (owner: the scheduler).
void scheduler_budget_stop(void *owner, uint64_t data);
// Sets the turbo measurement state to {0, NaN, 1/60, NaN}.
void scheduler_turbo_reset(scheduler_t *s);
// The `scheduler` object of a scheduler, made with it and freed with it.
void scheduler_node_create(scheduler_t *s);
void scheduler_node_free(scheduler_t *s);
