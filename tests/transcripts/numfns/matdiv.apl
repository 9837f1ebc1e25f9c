# Matrix divide: inverse, systems, errors.
CLEAR WS
      ⌹4
0.25
      ⌹0
DOMAIN ERROR
      1 2⌹1 2
1
      ⌹1 2 3
0.07142857143 0.1428571429 0.2142857143
      'ab'⌹1 2
DOMAIN ERROR
      1 2 3⌹1 2
LENGTH ERROR
      )OFF
