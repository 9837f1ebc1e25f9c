# )SYMBOLS shows the symbol table's block size, its used size and its name count; with a number
# it resizes the table (rounded up to 16 bytes), never below what is used.
CLEAR WS
      )SYMBOLS
2048 1036 0
      ABC←1
      )SYMBOLS
2048 1060 1
      )SYMBOLS 40000
40000 1060 1
      )SYMBOLS 1000
INCORRECT COMMAND
      )SYMBOLS 1061
1072 1060 1
      DEFG←2
      )symbols
1584 1084 2
      ABC+DEFG
3
      )SYMBOLS 40000 X
INCORRECT COMMAND
      )SYMBOLS 2147483647
WS FULL
      )SYMBOLS 2147483648
INCORRECT COMMAND
      )SYMBOLS
1584 1084 2
      )CLEAR
CLEAR WS
      )SYMBOLS
2048 1036 0
