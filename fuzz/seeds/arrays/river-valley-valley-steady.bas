River valley: alluvium over sandstone, river, field drains, wells, recharge, ET
Pre-development steady state
         2        15        20         1         4

         0         0
CONSTANT 1
CONSTANT 1
   -999.99
CONSTANT 38.0
CONSTANT 38.0
       1.0         1       1.0
