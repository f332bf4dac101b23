# quiverel_seal_target(<target>)
#
# Seals <target> after every link: quiverel-seal writes the checksum of the linked file into the
# file's seal area, which SelfCheck checks at run time. Being a POST_BUILD step it runs again with
# each re-link, so the seal always matches the file as built. The quiverel-seal target may be
# defined after this call (tools/ comes after ui/).
function(quiverel_seal_target tgt)
  add_dependencies(${tgt} quiverel-seal)
  add_custom_command(TARGET ${tgt} POST_BUILD
    COMMAND $<TARGET_FILE:quiverel-seal> $<TARGET_FILE:${tgt}>
    COMMENT "Sealing ${tgt}"
    VERBATIM)
endfunction()
