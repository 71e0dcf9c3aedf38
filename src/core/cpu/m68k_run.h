// The run entries of the 68K execution cores: each runs its model for one
// slice of *budget instructions (predecoded executor or switch core, as the
// predecode setting says) and leaves the count it did not use in *budget.
#pragma once

struct cpu_t;

void m68000_run(cpu_t *cpu, int *budget);
void m68020_run(cpu_t *cpu, int *budget);
void m68030_run(cpu_t *cpu, int *budget);
void m68040_run(cpu_t *cpu, int *budget);
