# System functions whose service is not built yet answer NONCE ERROR; a valence a system
# function does not have is still VALENCE ERROR.
CLEAR WS
      ⎕DL 0
NONCE ERROR
      ⎕NL 3
NONCE ERROR
      ⎕CR 'X'
NONCE ERROR
      ⎕NC 'X'
NONCE ERROR
      ⎕EX 'X'
NONCE ERROR
      1 ⎕TF 'X'
NONCE ERROR
      ⎕TF 'X'
VALENCE ERROR
»      ⎕TF 'X'
»      ^
      1 ⎕AT 'X'
NONCE ERROR
      ⎕PK 1
NONCE ERROR
      ⎕NA 'X'
NONCE ERROR
      ⎕SVO 'X'
NONCE ERROR
      1 ⎕SVO 'X'
NONCE ERROR
      ⎕SVC 'X'
NONCE ERROR
      ⎕SVQ 1
NONCE ERROR
      ⎕SVR 'X'
NONCE ERROR
      ⎕SVS 'X'
NONCE ERROR
      1 ⌶ 2
NONCE ERROR
      1 ⎕IB 2
NONCE ERROR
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
