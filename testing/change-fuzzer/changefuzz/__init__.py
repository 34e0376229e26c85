"""The change fuzzer: a project changed step by step on the real engine must sound as the same project opened
fresh. See README.md."""
