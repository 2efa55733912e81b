# cmake --graphviz=layers.dot draws the modules and programs, without tests and benchmarks.
set(GRAPHVIZ_GRAPH_NAME "tavo layers")
set(GRAPHVIZ_EXTERNAL_LIBS FALSE)
set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)
set(GRAPHVIZ_GENERATE_DEPENDERS FALSE)
set(GRAPHVIZ_IGNORE_TARGETS "^test_" "^bench_" "^report_child$" "^xbi_test_files$" "^test_support$")
