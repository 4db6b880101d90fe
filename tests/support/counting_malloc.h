// counting_malloc.h -- linking counting_malloc.cpp replaces the C library's
// allocation functions (malloc, calloc, realloc, the aligned forms, and so
// operator new) with ones that call count_allocation() first and then forward
// to glibc's own. The program that links it defines count_allocation.
#pragma once

// Called before every heap allocation, by any thread; must not allocate.
void count_allocation();
