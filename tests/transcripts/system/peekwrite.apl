# args: -pkwrite ON
# With the pkwrite option a character right argument is written where the bytes were read:
# the result is the old bytes. Absolute addresses stay refused.
CLEAR WS
      X←2 0 ⎕PK 4
      Y←2 0 ⎕PK 'ABCD'
      Y≡X
1
      2 0 ⎕PK 4
ABCD
      X≡2 0 ⎕PK X
0
      X≡2 0 ⎕PK 4
1
      0 4096 ⎕PK 'A'
DOMAIN ERROR
»      0 4096 ⎕PK 'A'
»      ^      ^
