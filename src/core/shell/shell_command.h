// The store of command words: bare words such as `ls` or `run` that stand
// for a method. Thirteen built-in words, then the user's words in definition
// order; the store lives for the process, and a word is available while its
// target resolves to a method.
#pragma once

#include <cstddef>

#include "core/object/obj_ref.h"

struct obj_class_t;

// True when word is a command whose target resolves now to a method; fills
// ref and copies the target path into buf (size bytes) when they are given.
bool shell_command_lookup(const char *word, obj_ref_t *ref, char *buf, size_t size);
// 2 when the text (1 to 63 bytes) is an available command word, else 0.
int shell_command_word_kind(const char *text, size_t len);
// 1 when the text (1 to 63 bytes) resolves as a path; else 2 when it is an
// available command word; else 0.
int shell_word_kind(const char *text, size_t len);
// fn(word, target, builtin) for every command, built-ins first, until it
// answers false. The user words are walked on a copy, so fn may change them.
void shell_command_foreach(bool (*fn)(const char *word, const char *target, bool builtin,
                                      void *user),
                           void *user);
// 0, or -1 with the message in msg (size bytes).
int shell_command_add(const char *word, const char *target, char *msg, size_t size);
int shell_command_remove(const char *word, char *msg, size_t size);

// The class of `shell.command`: add, remove, list.
extern const obj_class_t command_class;
