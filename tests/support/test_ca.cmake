# mirelo_test_ca(<target> <folder>): a custom target that makes a test
# certificate authority in <folder>: cacert.pem (the certificate) and
# test_ca.key (its key). The program trusts the cacert.pem beside its
# executable, so test and benchmark programs built into <folder> trust this
# authority, and their local HTTPS servers sign with its key
# (tests/support/test_pki.h). Made once per build folder.
find_program(MIRELO_OPENSSL_COMMAND openssl REQUIRED)

function(mirelo_test_ca target folder)
  add_custom_command(
    OUTPUT ${folder}/cacert.pem ${folder}/test_ca.key
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${MIRELO_OPENSSL_COMMAND} req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
            -keyout ${folder}/test_ca.key -out ${folder}/cacert.pem -days 3650 -subj "/CN=Mirelo Test CA"
            -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
    COMMENT "Making the test certificate authority in ${folder}"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${folder}/cacert.pem ${folder}/test_ca.key)
endfunction()
