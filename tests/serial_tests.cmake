# The tests that write gigabytes run alone: the dirty pages they leave would
# slow every other test's writes, and the tests that wait on the terminal for
# a run's progress would wait out their time.
set_tests_properties(
  Large.ArticleBeyondFourGiB Large.CountBeyondFourGiB Large.PackedContentBeyondFourGiB
  Stress.OneGibibyteArticleOnOneLine Stress.MillionArticlesWithOneByteBodies
  PROPERTIES RUN_SERIAL TRUE)
