// Step runs: see run_creator.h and run_executor.h.
