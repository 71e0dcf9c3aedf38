| The demonstration ROM the headless host boots when it finds no ROM: the
| project's compact test ROM with its demonstration parts (a test card with
| the project's name, a tone at a comfortable level, and indicators of the
| keys and the mouse button it reads).

        .equ    DEMO, 1
        .include "../../tests/machines/compact/compact_rom.68000.s"
