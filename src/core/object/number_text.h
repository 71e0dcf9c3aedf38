// Floating-point numbers as text and text as numbers, the same under every
// process locale. A host commonly calls setlocale(LC_ALL, ""); under a
// comma-decimal locale the printf and strtod families would write "1,5" and
// stop reading "1.5" at the dot, so JSON, literals, messages and logs go
// through these instead.
#pragma once

// A formatted number, NUL-terminated; wide enough for any double in fixed
// notation. Pass .text to a "%s" conversion.
struct number_text_t {
    char text[352];
};

// What printf's "%.<precision>g" writes in the C locale ("%g" for 6).
// Precision is clamped to 0..40.
number_text_t number_general(double x, int precision = 6);
// What printf's "%.<precision>f" writes in the C locale; precision 0..17.
number_text_t number_fixed(double x, int precision);

// strtod in the C locale: leading blanks, a sign, decimal and hexadecimal
// forms, inf and nan; errno ERANGE on overflow and underflow; *end (when end
// is not NULL) past the converted text, or at text when nothing converts.
double number_parse(const char *text, char **end);

// The value of one hexadecimal digit (either case), or -1 when c is not one.
int number_hex_digit(char c);
