# 32-bit ARM (ARMv8 running AArch32 code, Thumb-2, NEON, hard float) with clang, the compiler
# of the Android NDK. Headers, libstdc++ and the linker come from Debian's cross toolchain
# (g++-arm-linux-gnueabihf), which clang finds by the target triple.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv8l)
set(AMBIFIX_ARM_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${AMBIFIX_ARM_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${AMBIFIX_ARM_TRIPLE})
set(CMAKE_C_FLAGS_INIT "-mthumb -march=armv8-a -mfpu=neon-fp-armv8 -mfloat-abi=hard")
set(CMAKE_CXX_FLAGS_INIT "-mthumb -march=armv8-a -mfpu=neon-fp-armv8 -mfloat-abi=hard")
set(CMAKE_FIND_ROOT_PATH /usr/${AMBIFIX_ARM_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/${AMBIFIX_ARM_TRIPLE})
