# Project-wide warning and sanitizer flags.  Generated protobuf and D-Bus code
# is compiled into its own targets, which may relax these with hesk_relax_warnings().
add_compile_options(-Wall -Wextra -Wshadow=local $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor> -Wno-missing-field-initializers)
if(HESK_WERROR)
  add_compile_options(-Werror)
endif()
if(HESK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

function(hesk_relax_warnings target)
  target_compile_options(${target} PRIVATE -Wno-error -Wno-unused-parameter -Wno-shadow)
endfunction()
