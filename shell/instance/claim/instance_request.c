/* The launch request a later launch sends: its command line and working
 * folder as JSON text, written without any C++ runtime. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "instance_claim.h"

/* A growing text; `failed` once an allocation failed. */
struct text {
  /* After every successful put, `data` ends in a NUL byte, and `capacity` counts that byte. */
  char* data;
  size_t length, capacity;
  int failed;
};

static void put(struct text* t, const char* bytes, size_t n) {
  if (t->failed) return;
  /* One extra byte is kept for the NUL. Capacity starts at 256 and doubles: with length 250 and n
     10, 261 > 256, so it grows to 512. */
  if (t->length + n + 1 > t->capacity) {
    size_t capacity = t->capacity ? t->capacity : 256;
    while (t->length + n + 1 > capacity) capacity *= 2;
    char* grown = realloc(t->data, capacity);
    /* The old buffer stays in `data`, every later put returns at once, and the caller frees it. */
    if (grown == NULL) {
      t->failed = 1;
      return;
    }
    t->data = grown;
    t->capacity = capacity;
  }
  memcpy(t->data + t->length, bytes, n);
  t->length += n;
  t->data[t->length] = '\0';
}

/* The length of the well-formed UTF-8 sequence at `s` (of `left` bytes), or 0. */
static size_t utf8_sequence(const unsigned char* s, size_t left) {
  size_t n;
  unsigned min;
  unsigned code;
  if (s[0] < 0x80) return 1;
  /* Lead bytes 0x80–0xc1 and 0xf5–0xff fall to the else branch below and yield 0. */
  if (s[0] >= 0xc2 && s[0] <= 0xdf)
    n = 2, min = 0x80, code = s[0] & 0x1f;
  else if (s[0] >= 0xe0 && s[0] <= 0xef)
    n = 3, min = 0x800, code = s[0] & 0x0f;
  else if (s[0] >= 0xf0 && s[0] <= 0xf4)
    n = 4, min = 0x10000, code = s[0] & 0x07;
  else
    return 0;
  if (left < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((s[i] & 0xc0) != 0x80) return 0;
    code = (code << 6) | (s[i] & 0x3f);
  }
  /* This rejects overlong forms, values above U+10FFFF and surrogates. For example, e0 80 80
     decodes to 0, below min 0x800, so it gives 0. */
  if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return n;
}

static void put_json_string(struct text* t, const char* value) {
  static const char replacement[] = "\xef\xbf\xbd";
  const unsigned char* s = (const unsigned char*)value;
  size_t left = strlen(value);
  put(t, "\"", 1);
  while (left > 0) {
    char escaped[8];
    if (*s == '"' || *s == '\\') {
      escaped[0] = '\\';
      escaped[1] = (char)*s;
      put(t, escaped, 2);
    } else if (*s < 0x20) {
      snprintf(escaped, sizeof escaped, "\\u%04x", *s);
      put(t, escaped, 6);
    } else {
      const size_t n = utf8_sequence(s, left);
      if (n == 0) {
        /* Only the one bad byte is replaced and skipped, so decoding starts again at the next
           byte. */
        put(t, replacement, 3);
      } else {
        put(t, (const char*)s, n);
        /* Together with the shared ++s and --left below, this moves past all n bytes. */
        s += n - 1;
        left -= n - 1;
      }
    }
    ++s;
    --left;
  }
  put(t, "\"", 1);
}

char* instance_claim_request(const char* const* args, size_t count, const char* cwd, size_t* length) {
  struct text t = {NULL, 0, 0, 0};
  put(&t, "{\"args\":[", 9);
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) put(&t, ",", 1);
    put_json_string(&t, args[i]);
  }
  put(&t, "],\"cwd\":", 8);
  put_json_string(&t, cwd);
  put(&t, "}", 1);
  /* A failed allocation anywhere yields NULL and leaves `*length` unset. */
  if (t.failed) {
    free(t.data);
    return NULL;
  }
  *length = t.length;
  return t.data;
}

void instance_claim_too_long_text(size_t length, char* error, size_t size) {
  snprintf(error, size,
           "The launch's arguments are too long to hand to the running instance: %zu bytes with the working folder, "
           "at most %u",
           length, INSTANCE_CLAIM_MAX_REQUEST_BYTES);
}
