/* Helpers of the C point-of-sale programs (strict C99, public ABI headers
 * only): checks that print "FALHA: ...", texts to and from BSTR, and the
 * settings that pass the component's parameter check. */
#ifndef ZEL_TESTS_C_CLIENT_H
#define ZEL_TESTS_C_CLIENT_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zel/com/abi.h"
#include "zel/control/tavix_abi.h"

static int failures = 0;

static inline void check(int ok, const char* what) {
  if (!ok) {
    printf("FALHA: %s\n", what);
    ++failures;
  }
}

/* UTF-8 to a new BSTR (the sale holds accented letters). */
static inline BSTR bstr(const char* utf8) {
  size_t n = strlen(utf8);
  OLECHAR* wide = malloc((n + 1) * sizeof(OLECHAR));
  size_t w = 0;
  size_t i = 0;
  BSTR b;
  while (i < n) {
    unsigned c = (unsigned char)utf8[i];
    unsigned long cp = c;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    int k;
    if (c >= 0x80) cp = c & (0x3F >> extra);
    for (k = 1; k <= extra && i + k < n; ++k) cp = (cp << 6) | ((unsigned char)utf8[i + k] & 0x3F);
    i += (size_t)extra + 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      wide[w++] = (OLECHAR)(0xD800 + (cp >> 10));
      wide[w++] = (OLECHAR)(0xDC00 + (cp & 0x3FF));
    } else {
      wide[w++] = (OLECHAR)cp;
    }
  }
  b = SysAllocStringLen(wide, (UINT)w);
  free(wide);
  return b;
}

/* A BSTR as ASCII text (other characters as "?"), into `out`. */
static inline const char* text(BSTR b, char* out, size_t size) {
  UINT n = SysStringLen(b);
  UINT i;
  size_t o = 0;
  for (i = 0; i < n && o + 1 < size; ++i) out[o++] = b[i] < 0x80 ? (char)b[i] : '?';
  out[o] = 0;
  return out;
}

static inline int same_guid(const GUID* a, const GUID* b) { return memcmp(a, b, sizeof *a) == 0; }

static inline char* read_file(const char* path) {
  FILE* f = fopen(path, "rb");
  long n;
  char* data;
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  n = ftell(f);
  fseek(f, 0, SEEK_SET);
  data = malloc((size_t)n + 1);
  if (fread(data, 1, (size_t)n, f) != (size_t)n) n = 0;
  data[n] = 0;
  fclose(f);
  return data;
}

static inline HRESULT put(IzelTavix* t, HRESULT (*setter)(IzelTavix*, BSTR), const char* value) {
  BSTR b = bstr(value);
  HRESULT hr = setter(t, b);
  SysFreeString(b);
  return hr;
}

/* Settings that pass the component's check, with the test driver; the
 * folders go below `dir`. */
static inline void configure(IzelTavix* t, const char* dir, const char* driver, const char* templates) {
  char path[512];
  check(put(t, t->lpVtbl->put_NomeDllSat, driver) == S_OK, "NomeDllSat");
  check(put(t, t->lpVtbl->put_CNPJContribuinte, "11111111111111") == S_OK, "CNPJContribuinte");
  check(put(t, t->lpVtbl->put_CnpjSoftwareHouse, "22222222222222") == S_OK, "CnpjSoftwareHouse");
  check(put(t, t->lpVtbl->put_UF, "SP") == S_OK, "UF");
  check(put(t, t->lpVtbl->put_CodigoAtivacao, "12345678") == S_OK, "CodigoAtivacao");
  snprintf(path, sizeof path, "%s/Log/", dir);
  check(put(t, t->lpVtbl->put_DiretorioLog, path) == S_OK, "DiretorioLog");
  snprintf(path, sizeof path, "%s/LogErro/", dir);
  check(put(t, t->lpVtbl->put_DiretorioLogErro, path) == S_OK, "DiretorioLogErro");
  snprintf(path, sizeof path, "%s/Copia/", dir);
  check(put(t, t->lpVtbl->put_DiretorioCopiaSeguranca, path) == S_OK, "DiretorioCopiaSeguranca");
  check(put(t, t->lpVtbl->put_DiretorioTemplates, templates) == S_OK, "DiretorioTemplates");
}

#endif /* ZEL_TESTS_C_CLIENT_H */
