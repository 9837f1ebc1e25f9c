# System functions whose service is not built yet answer NONCE ERROR, shown with the
# statement as other errors are; a valence a system function does not have is still
# VALENCE ERROR.
CLEAR WS
      ⎕TF 'X'
VALENCE ERROR
»      ⎕TF 'X'
»      ^
      ⎕NA 'X'
NONCE ERROR
»      ⎕NA 'X'
»      ^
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
