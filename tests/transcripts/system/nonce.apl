# System functions whose service is not built yet answer NONCE ERROR, shown with the
# statement as other errors are; a valence a system function does not have is still
# VALENCE ERROR.
CLEAR WS
      ⎕DL 0
NONCE ERROR
»      ⎕DL 0
»      ^
      1 ⎕TF 'X'
NONCE ERROR
»      1 ⎕TF 'X'
»      ^ ^
      ⎕TF 'X'
VALENCE ERROR
»      ⎕TF 'X'
»      ^
      ⎕PK 1
NONCE ERROR
»      ⎕PK 1
»      ^
      1 ⌶ 2
NONCE ERROR
»      1⌶2
»      ^^
      1 ⎕IB 2
NONCE ERROR
»      1 ⎕IB 2
»      ^ ^
      2 ⎕CR 'F'
VALENCE ERROR
»      2 ⎕CR 'F'
»      ^ ^
      2 ⎕DL 1
VALENCE ERROR
»      2 ⎕DL 1
»      ^ ^
      ⎕AT 'X'
VALENCE ERROR
»      ⎕AT 'X'
»      ^
