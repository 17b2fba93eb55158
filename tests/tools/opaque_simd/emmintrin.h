// A stand-in for the SSE2 header in which a vector is a plain union, as some compilers have it:
// code that applies an operator to a vector (a | b, a + b) instead of calling an intrinsic does
// not compile against it. Only declarations: it serves a syntax check, never a build.
#pragma once

union __m128i {
  char bytes[16];
  long long halves[2];
};

__m128i _mm_add_epi8(__m128i, __m128i);
__m128i _mm_and_si128(__m128i, __m128i);
__m128i _mm_cmpeq_epi8(__m128i, __m128i);
__m128i _mm_cmplt_epi8(__m128i, __m128i);
int _mm_cvtsi128_si32(__m128i);
int _mm_extract_epi16(__m128i, int);
__m128i _mm_loadu_si128(const __m128i *);
__m128i _mm_min_epu8(__m128i, __m128i);
int _mm_movemask_epi8(__m128i);
__m128i _mm_or_si128(__m128i, __m128i);
__m128i _mm_sad_epu8(__m128i, __m128i);
__m128i _mm_set1_epi8(char);
__m128i _mm_setr_epi8(char, char, char, char, char, char, char, char, char, char, char, char,
                      char, char, char, char);
__m128i _mm_setzero_si128();
__m128i _mm_slli_si128(__m128i, int);
__m128i _mm_srli_si128(__m128i, int);
void _mm_store_si128(__m128i *, __m128i);
__m128i _mm_sub_epi8(__m128i, __m128i);
