# The tests with R (names r.*): the recording guide's recipes, run as it
# gives them; the R package installed as the README says, against the
# tool; and R CMD check of the package.  Each makes a folder of its own
# and gives R a HOME of its own (tests/r-lib.sh).  The README's recipes
# (r.readme_recipes_give_clean_text) and the test that every documented
# command is run are registered with the other shell tests.
unprompt_shell_test(r.guide_recipes_give_clean_text r-guide.sh ${PROJECT_SOURCE_DIR}/examples)
unprompt_shell_test(r.package_installs_and_matches_the_tool r-package.sh ${PROJECT_SOURCE_DIR})
unprompt_shell_test(r.package_check_passes r-check.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(r.guide_recipes_give_clean_text r.package_installs_and_matches_the_tool
  r.package_check_passes PROPERTIES TIMEOUT 600)
# Label R: R's own toolchain builds what they test, whatever compiler the
# build has, so CI runs them in one build only.
set_tests_properties(r.guide_recipes_give_clean_text r.package_installs_and_matches_the_tool
  r.package_check_passes r.readme_recipes_give_clean_text PROPERTIES LABELS R)
