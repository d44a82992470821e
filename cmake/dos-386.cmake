# Toolchain for PAGEWRIGHT.COM, the real-mode DOS program, with the
# machine's own g++ and binutils:
#   cmake -S . -B build-dos -DCMAKE_TOOLCHAIN_FILE=cmake/dos-386.cmake
#   cmake --build build-dos
# g++ -m16 makes code for a 386 or later running in real mode; the build is
# freestanding (no exceptions, RTTI, libstdc++ or libc) and links a flat
# .COM image loaded at 100h (src/platform/dos).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)

find_program(PAGEWRIGHT_DOS_CXX NAMES g++ REQUIRED)
find_program(PAGEWRIGHT_DOS_CC NAMES gcc REQUIRED)
set(CMAKE_CXX_COMPILER "${PAGEWRIGHT_DOS_CXX}")
set(CMAKE_ASM_COMPILER "${PAGEWRIGHT_DOS_CC}")

# The program is linked by its own rules; the compiler checks only compile.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_CXX_FLAGS_INIT "-m16 -march=i386 -ffreestanding")
set(CMAKE_ASM_FLAGS_INIT "-m16 -march=i386")

# Tells the project to build the DOS program alone.
set(PAGEWRIGHT_DOS_BUILD ON)
