# Read by CTest after the discovered GoogleTest cases exist: the longest of
# them get a COST, like the long end-to-end tests, so a fresh build folder
# (which has no timings of earlier runs yet) starts them first instead of
# last, where they would set the length of the whole run.
set_tests_properties(SoakTest.DaysOfFaultsLoseNoMinuteAndWriteEveryLineWhole PROPERTIES COST 60)
set_tests_properties(DayOfRecordsTest.OneByteExactLinePerMinuteAndMidnightInTheNewDay
  PROPERTIES COST 25)
