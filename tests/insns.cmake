# The instructions a byte of each engine, counted under qemu-user by the
# plugin bench/insncount.c, within the bounds of tests/insns.sh: the
# one-engine host bench/engine.cpp cross-built for aarch64 (NEON's
# table) and for x86-64 (the engines of its table that qemu's -cpu max
# runs: all but avx512), each also without vector code (portable).
# Both are built by Debian's GCC for the target, x86_64-linux-gnu-g++
# too rather than CMake's own compiler, with the flags of the other
# outside builds, so that the counts are the same in every configuration
# of this build; the bounds hold for that compiler.  Each table is built
# by clang too (aarch64-clang, x86-64-clang), the compiler of macOS,
# whose code is its own; its aarch64 build is linked by lld.  Debian
# ships no header for qemu's plugins: insncount.c declares what it uses
# of version 1 of their interface.
if(UNPROMPT_CROSS)
  find_program(CROSS_CXX_aarch64 aarch64-linux-gnu-g++)
  find_program(CROSS_CXX_x86_64 x86_64-linux-gnu-g++)
  find_program(QEMU_aarch64 qemu-aarch64)
  find_program(QEMU_x86_64 qemu-x86_64)
  find_program(PLUGIN_CC NAMES cc gcc)
  find_program(CLANG_CXX clang++)
  find_program(LLD ld.lld)
  if(CROSS_CXX_aarch64 AND CROSS_CXX_x86_64 AND QEMU_aarch64 AND QEMU_x86_64 AND PLUGIN_CC AND CLANG_CXX AND LLD)
    set(insns ${CMAKE_CURRENT_BINARY_DIR}/insns)
    file(MAKE_DIRECTORY ${insns})
    add_custom_command(OUTPUT ${insns}/insncount.so
      COMMAND ${PLUGIN_CC} -O2 -shared -fPIC -o ${insns}/insncount.so ${PROJECT_SOURCE_DIR}/bench/insncount.c
      DEPENDS ${PROJECT_SOURCE_DIR}/bench/insncount.c
      COMMENT "Building the instruction-counting plugin" VERBATIM)
    set(insns_outputs ${insns}/insncount.so)
    foreach(arch aarch64 x86_64)
      string(REPLACE _ - build ${arch})
      foreach(suffix "" -portable)
        set(defines)
        if(suffix)
          set(defines -DUNPROMPT_PORTABLE)
        endif()
        add_custom_command(OUTPUT ${insns}/${build}${suffix}
          COMMAND ${CROSS_CXX_${arch}} ${UNPROMPT_OUTSIDE_FLAGS} ${defines} -o ${insns}/${build}${suffix}
            ${PROJECT_SOURCE_DIR}/bench/engine.cpp
          DEPENDS ${PROJECT_SOURCE_DIR}/bench/engine.cpp ${PROJECT_SOURCE_DIR}/cmd/unprompt.cpp
          COMMENT "Building ${insns}/${build}${suffix}" VERBATIM)
        list(APPEND insns_outputs ${insns}/${build}${suffix})
      endforeach()
      set(linker)
      if(arch STREQUAL aarch64)
        set(linker -fuse-ld=lld)
      endif()
      add_custom_command(OUTPUT ${insns}/${build}-clang
        COMMAND ${CLANG_CXX} --target=${arch}-linux-gnu ${linker} ${UNPROMPT_OUTSIDE_FLAGS} -o ${insns}/${build}-clang
          ${PROJECT_SOURCE_DIR}/bench/engine.cpp
        DEPENDS ${PROJECT_SOURCE_DIR}/bench/engine.cpp ${PROJECT_SOURCE_DIR}/cmd/unprompt.cpp
        COMMENT "Building ${insns}/${build}-clang" VERBATIM)
      list(APPEND insns_outputs ${insns}/${build}-clang)
    endforeach()
    add_custom_target(insns-build ALL DEPENDS ${insns_outputs})
    add_dependencies(insns-build unprompt-gen)
    unprompt_shell_test(insns.each_engine_within_its_bounds insns.sh $<TARGET_FILE:unprompt-gen>
      ${PROJECT_SOURCE_DIR}/examples/session.txt ${insns} ${QEMU_aarch64} ${QEMU_x86_64})
  else()
    unprompt_missing(insns.each_engine_within_its_bounds
      "aarch64-linux-gnu-g++, x86_64-linux-gnu-g++, clang++, ld.lld, qemu-aarch64, qemu-x86_64 or a C compiler (Debian packages g++-aarch64-linux-gnu, g++, clang, lld, qemu-user, gcc)")
  endif()
endif()
