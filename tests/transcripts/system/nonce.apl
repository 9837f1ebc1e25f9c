# System functions whose service is not built yet answer NONCE ERROR, shown with the
# statement as other errors are; a valence a system function does not have is still
# VALENCE ERROR.
CLEAR WS
      ⎕DL 0
NONCE ERROR
»      ⎕DL 0
»      ^
      ⎕NL 3
NONCE ERROR
»      ⎕NL 3
»      ^
      ⎕NC 'X'
NONCE ERROR
»      ⎕NC 'X'
»      ^
      ⎕EX 'X'
NONCE ERROR
»      ⎕EX 'X'
»      ^
      1 ⎕TF 'X'
NONCE ERROR
»      1 ⎕TF 'X'
»      ^ ^
      ⎕TF 'X'
VALENCE ERROR
»      ⎕TF 'X'
»      ^
      1 ⎕AT 'X'
NONCE ERROR
»      1 ⎕AT 'X'
»      ^ ^
      ⎕PK 1
NONCE ERROR
»      ⎕PK 1
»      ^
      ⎕NA 'X'
NONCE ERROR
»      ⎕NA 'X'
»      ^
      ⎕SVO 'X'
NONCE ERROR
»      ⎕SVO 'X'
»      ^
      1 ⎕SVO 'X'
NONCE ERROR
»      1 ⎕SVO 'X'
»      ^ ^
      ⎕SVC 'X'
NONCE ERROR
»      ⎕SVC 'X'
»      ^
      ⎕SVQ 1
NONCE ERROR
»      ⎕SVQ 1
»      ^
      ⎕SVR 'X'
NONCE ERROR
»      ⎕SVR 'X'
»      ^
      ⎕SVS 'X'
NONCE ERROR
»      ⎕SVS 'X'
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
