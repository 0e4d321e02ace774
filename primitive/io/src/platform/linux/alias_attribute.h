// PRM_SAME_FUNCTION on ELF (platform/same_function.h): a symbol alias.
// GCC wants the alias to repeat the nothrow it infers for the target;
// Clang reads nothrow as a noexcept declaration and refuses it.
#ifndef PRM_SYS_ALIAS_ATTRIBUTE_H
#define PRM_SYS_ALIAS_ATTRIBUTE_H

#if defined(__clang__)
#define PRM_SAME_FUNCTION(target) __attribute__((alias(target)))
#else
#define PRM_SAME_FUNCTION(target) __attribute__((alias(target), nothrow))
#endif

#endif
